# Installation layout and packages: a .deb from a Linux tree, a .zip from a
# Windows tree. `cmake --install` and `cpack` in the build tree use them.
include(GNUInstallDirs)

if(WIN32)
  # The zip is what a Windows user unpacks: the program and its notes, flat.
  install(TARGETS kestrova RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "kestrova-${PROJECT_VERSION}-win64")
else()
  install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/kestrova.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE CHANGELOG.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR "The kestrova developers")
set(CPACK_PACKAGE_CONTACT "The kestrova developers <kestrova@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Extract one security's price history from daily quote files")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

# kestrova_1.2_amd64.deb, with its Depends computed from the binary.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://www.korvennik.fr")

include(CPack)
