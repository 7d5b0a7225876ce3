# SPDX-License-Identifier: MIT
# Writes the Debian changelog of the package from CHANGELOG.md, so that a
# release note is written once. Each "## VERSION - YYYY-MM-DD" release becomes
# an entry; its "- " items become "  * " items, their continuation lines
# indented to match. The newest release must be the project's version.
#
#   cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=recipscan
#         -DVERSION=1.0.0 "-DMAINTAINER=Name <address>" -P changelog.cmake

# weekday(YEAR MONTH DAY VAR): sets VAR to the day's English short name.
function(weekday year month day var)
  # Sakamoto's method: the offsets of each month's first day, with January
  # and February counted in the year before.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR m "${month} - 1")
  list(GET offsets ${m} offset)
  if(month LESS 3)
    math(EXPR year "${year} - 1")
  endif()
  math(EXPR w "(${year} + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${offset} + ${day}) % 7")
  set(names Sun Mon Tue Wed Thu Fri Sat)
  list(GET names ${w} name)
  set(${var} ${name} PARENT_SCOPE)
endfunction()

set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
file(STRINGS "${INPUT}" lines ENCODING UTF-8)
set(out "")
set(entry "")  # the closing line of the release being read
set(first TRUE)
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([^ ]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    set(version ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_2})
    math(EXPR month "${CMAKE_MATCH_3}")  # without the leading zero
    math(EXPR day "${CMAKE_MATCH_4}")
    if(first AND NOT version STREQUAL VERSION)
      message(FATAL_ERROR "${INPUT}: the newest release is ${version}, "
                          "but the project's version is ${VERSION}")
    endif()
    set(first FALSE)
    weekday(${year} ${month} ${day} wday)
    math(EXPR m "${month} - 1")
    list(GET months ${m} mon)
    if(day LESS 10)
      set(day "0${day}")
    endif()
    string(APPEND out "${entry}${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(entry "\n -- ${MAINTAINER}  ${wday}, ${day} ${mon} ${year} 00:00:00 +0000\n\n")
  elseif(first)
    continue()  # the file's own introduction
  elseif(line MATCHES "^- (.*)$")
    string(APPEND out "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.*)$")
    string(APPEND out "    ${CMAKE_MATCH_1}\n")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "${INPUT}: not a release heading or an item: ${line}")
  endif()
endforeach()
if(first)
  message(FATAL_ERROR "${INPUT}: no release")
endif()
string(REGEX REPLACE "\n\n$" "\n" entry "${entry}")
file(WRITE "${OUTPUT}" "${out}${entry}")
