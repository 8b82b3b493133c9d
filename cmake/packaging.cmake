# Installation layout and packages: a .deb from a Linux tree, a .zip from a
# Windows tree. `cmake --install` and `cpack` in the build tree use them.
include(GNUInstallDirs)

# The version of the packages: the project's, and CHANGELOG.md's first
# section must be its release, "## VERSION - YYYY-MM-DD". A tree whose
# changelog starts with "## Unreleased" holds changes made after that
# release: its packages are VERSION+unreleased, as its Debian changelog's
# first entry is.
file(STRINGS CHANGELOG.md KESTROVA_FIRST_SECTION REGEX "^## " LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
set(date_pattern "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
if(KESTROVA_FIRST_SECTION STREQUAL "## Unreleased")
  set(KESTROVA_PACKAGE_VERSION "${PROJECT_VERSION}+unreleased")
elseif(KESTROVA_FIRST_SECTION MATCHES "^## ${version_pattern} - ${date_pattern}$")
  set(KESTROVA_PACKAGE_VERSION "${PROJECT_VERSION}")
else()
  message(FATAL_ERROR "CHANGELOG.md starts with '${KESTROVA_FIRST_SECTION}', "
          "not with '## ${PROJECT_VERSION} - YYYY-MM-DD' (the project's "
          "version) nor with '## Unreleased'")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md)

set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VERSION "${KESTROVA_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "The kestrova developers")
set(CPACK_PACKAGE_CONTACT "The kestrova developers <kestrova@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Extract one security's price history from daily quote files")
set(CPACK_PACKAGE_DESCRIPTION
    "kestrova reads a folder of end-of-day quote files, one text file per
trading day named after its day (20150821.txt), and writes the history of
one security, given by its Sicovam code or its ISIN, into CODE.CSV: one
tab-separated record per day with the day's opening, highest, lowest and
closing prices and volume, each checked for a coherent decimal form.
Its console messages are in French.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

if(WIN32)
  # kestrova.exe carries its version and its manifest as resources, compiled
  # by the toolchain's windres from a .rc written here. Windows wants four
  # numbers: 1.2.1 is 1.2.1.0. Its strings name the package's version.
  enable_language(RC)
  set(KESTROVA_VERSION_NUMBERS "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(number "${PROJECT_VERSION_${part}}")
    if(number STREQUAL "")
      set(number 0)
    endif()
    list(APPEND KESTROVA_VERSION_NUMBERS ${number})
  endforeach()
  list(JOIN KESTROVA_VERSION_NUMBERS "," KESTROVA_VERSION_COMMAS)
  list(JOIN KESTROVA_VERSION_NUMBERS "." KESTROVA_VERSION_DOTS)
  file(STRINGS LICENSE KESTROVA_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
  set(KESTROVA_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/generated/kestrova.exe.manifest)
  configure_file(cmake/kestrova.exe.manifest.in ${KESTROVA_MANIFEST} @ONLY)
  configure_file(cmake/kestrova.rc.in generated/kestrova.rc @ONLY)
  target_sources(kestrova PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/kestrova.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/generated/kestrova.rc
                              PROPERTIES OBJECT_DEPENDS ${KESTROVA_MANIFEST})

  # The zip is what a Windows user unpacks into one folder: the program, its
  # notes as text files in CR LF for Notepad, and the example archive in
  # examples\, so that the README's quick start runs from that folder.
  set(KESTROVA_README_TITLE "kestrova ${KESTROVA_PACKAGE_VERSION} for Windows")
  string(LENGTH "${KESTROVA_README_TITLE}" length)
  string(REPEAT "=" ${length} KESTROVA_README_RULE)
  configure_file(doc/README-windows.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  foreach(note LICENSE CHANGELOG.md)
    file(READ ${note} text)
    # Plain ASCII, as README.txt, so that `type` at any code page shows it.
    foreach(letter "é;e" "è;e" "ê;e" "à;a" "ç;c" "ô;o" "É;E" "’;'" "–;-" "—;-" "…;...")
      list(GET letter 0 from)
      list(GET letter 1 to)
      string(REPLACE "${from}" "${to}" text "${text}")
    endforeach()
    if(note STREQUAL "CHANGELOG.md")
      # Its entries name the source tree's files, which the zip lacks.
      string(REPLACE "# Changelog\n" "# Changelog\n\nThe entries below name \
files and folders of kestrova's source\n(src/, tests/, bench/, tools/, \
README.md, ARCHITECTURE.md, ...), which this zip\ndoes not hold: it holds \
kestrova.exe, README.txt, LICENSE.txt, this file and\nexamples\\.\n" text "${text}")
    endif()
    string(REPLACE "\n" "\r\n" text "${text}")
    get_filename_component(stem ${note} NAME_WE)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${stem}.txt "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${CMAKE_CURRENT_SOURCE_DIR}/${note})
  endforeach()
  install(TARGETS kestrova RUNTIME DESTINATION .)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt
                ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
                ${CMAKE_CURRENT_BINARY_DIR}/CHANGELOG.txt
          DESTINATION .)
  install(DIRECTORY examples/ DESTINATION examples
          FILES_MATCHING PATTERN "*.txt")
  # The gnuplot script of README.txt's "Reading CODE.CSV", in CR LF as the
  # notes are, for Notepad; gnuplot reads either line end.
  file(READ examples/plot_closing.gp text)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/examples/plot_closing.gp "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_CURRENT_SOURCE_DIR}/examples/plot_closing.gp)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/examples/plot_closing.gp
          DESTINATION examples)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "kestrova-${KESTROVA_PACKAGE_VERSION}-win64")
else()
  # What Debian policy asks of a package's documents: the copyright file in
  # DEP-5, the changelog in Debian's format, both it and the manual page
  # compressed with gzip -9n (no name or time in the header, so the same
  # bytes each build).
  include(cmake/debian_docs.cmake)
  set(debian_docs ${CMAKE_CURRENT_BINARY_DIR}/debian)
  kestrova_write_debian_copyright(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
                                  ${debian_docs}/copyright)
  kestrova_write_debian_changelog(${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md
                                  ${debian_docs}/changelog)
  find_program(KESTROVA_GZIP gzip REQUIRED)
  set(gzipped "")
  foreach(source ${CMAKE_CURRENT_SOURCE_DIR}/doc/kestrova.1
                 ${debian_docs}/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${debian_docs}/${name}.gz
      COMMAND sh -c "\"$0\" -9n -c \"$1\" >\"$2\""
              ${KESTROVA_GZIP} ${source} ${debian_docs}/${name}.gz
      DEPENDS ${source} VERBATIM)
    list(APPEND gzipped ${debian_docs}/${name}.gz)
  endforeach()
  add_custom_target(kestrova_gzipped_docs ALL DEPENDS ${gzipped})

  install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${debian_docs}/kestrova.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${debian_docs}/copyright ${debian_docs}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The example archive that the manual's EXAMPLES copy, and the gnuplot
  # recipe of README's "Reading CODE.CSV", to run as it is.
  install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
          FILES_MATCHING PATTERN "*.txt")
  install(FILES examples/plot_closing.gp
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  set(CPACK_GENERATOR DEB)
endif()

# kestrova_1.2.1_amd64.deb, with its Depends computed from the binary, which
# goes in stripped.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.korvennik.fr")

include(CPack)
