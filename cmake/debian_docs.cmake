# The two documents a Debian package must carry, written at configure time
# from the project's own: the copyright file (machine-readable, DEP-5) from
# LICENSE, and the Debian changelog from CHANGELOG.md.

# copyright: one Files paragraph for the whole tree. The holder comes from
# LICENSE's "Copyright (c) YEAR HOLDER" line; the licence text is what
# follows that line, each line indented by one space and each empty line
# written " .", as DEP-5 continuation lines are.
function(kestrova_write_debian_copyright license_file output)
  file(READ ${license_file} license)
  if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "${license_file}: not the MIT licence text expected")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" body)
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body "${body}")
  file(WRITE ${output}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${holder}
License: Expat
 ${body}
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license_file})
endfunction()

# Day of the week, "Mon" to "Sun", of a Gregorian date (Zeller's congruence,
# with January and February counted as months 13 and 14 of the year before).
function(kestrova_day_of_week year month day out)
  if(month LESS 3)
    math(EXPR month "${month} + 12")
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR k "${year} % 100")
  math(EXPR j "${year} / 100")
  # 0 is Saturday.
  math(EXPR h "(${day} + (13 * (${month} + 1)) / 5 + ${k} + ${k} / 4 + ${j} / 4 + 5 * ${j}) % 7")
  set(names Sat Sun Mon Tue Wed Thu Fri)
  list(GET names ${h} name)
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# changelog: one Debian entry per "## " section of CHANGELOG.md, newest first
# as there. "## VERSION - YYYY-MM-DD" is a release; "## Unreleased" becomes
# VERSION+unreleased in the distribution UNRELEASED, dated now (or at
# SOURCE_DATE_EPOCH). "- " items become "  * " items and their continuation
# lines keep their place under them.
function(kestrova_write_debian_changelog changelog_file output)
  # One list element per line: ';' and brackets, which a CMake list would
  # read, are put back line by line.
  file(READ ${changelog_file} content)
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "[" "<open>" content "${content}")
  string(REPLACE "]" "<close>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(trailer " -- ${CPACK_PACKAGE_CONTACT}  ")
  set(text "")
  set(entry_end "")
  foreach(line IN LISTS lines)
    string(REPLACE "<semicolon>" ";" line "${line}")
    string(REPLACE "<open>" "[" line "${line}")
    string(REPLACE "<close>" "]" line "${line}")
    if(line MATCHES "^## Unreleased$")
      string(APPEND text "${entry_end}${PROJECT_NAME} (${PROJECT_VERSION}+unreleased) UNRELEASED; urgency=medium\n\n")
      string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
      set(entry_end "\n${trailer}${date}\n\n")
    elseif(line MATCHES "^## ([0-9][0-9.]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      set(day_text ${CMAKE_MATCH_4})
      math(EXPR month "${CMAKE_MATCH_3}")  # "08" is 8, not octal
      math(EXPR day "${CMAKE_MATCH_4}")
      kestrova_day_of_week(${year} ${month} ${day} weekday)
      math(EXPR month_index "${month} - 1")
      list(GET months ${month_index} month_name)
      string(APPEND text "${entry_end}${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n")
      set(entry_end "\n${trailer}${weekday}, ${day_text} ${month_name} ${year} 00:00:00 +0000\n\n")
    elseif(line MATCHES "^## ")
      message(FATAL_ERROR "${changelog_file}: '${line}' is neither '## Unreleased' nor '## VERSION - YYYY-MM-DD'")
    elseif(entry_end STREQUAL "")
      # The title and anything else before the first section.
    elseif(line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      string(APPEND text "  ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n+$" "\n" text "${text}${entry_end}")
  file(WRITE ${output} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog_file})
endfunction()
