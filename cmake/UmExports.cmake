# Writes the dynamic list of the executable: every name that include/
# declares with UmAPI_FUNC or UmAPI_DATA, the C-level interface that
# extension modules resolve against the executable when they are loaded.
# Nothing else is exported: not the internal C++ functions, not the
# system libraries linked in statically.
#
#   cmake -DINCLUDE_DIR=DIR -DOUT=FILE -P UmExports.cmake
#
# A declaration of a form this script cannot read stops the build, so
# that no part of the interface goes missing without notice.
file(GLOB headers ${INCLUDE_DIR}/*.h)
list(SORT headers)
set(names "")
foreach(h IN LISTS headers)
  file(STRINGS ${h} lines REGEX "^[ \t]*UmAPI_(FUNC|DATA)[ \t]*\\(")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*UmAPI_DATA[ \t]*\\([^()]*\\([ \t]*\\*[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\)")
      # A pointer to a function: the name is inside the parentheses.
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[ \t]*UmAPI_(FUNC|DATA)[ \t]*\\([^()]*\\)[ \t*]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*[([;]")
      list(APPEND names ${CMAKE_MATCH_2})
    else()
      message(FATAL_ERROR "${h}: cannot read the interface declaration: ${line}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(LENGTH names count)
if(count LESS 100)
  message(FATAL_ERROR "only ${count} interface names found in ${INCLUDE_DIR}")
endif()
list(JOIN names ";\n  " body)
set(text "/* Generated from include/ by cmake/UmExports.cmake: the names the executable exports. */\n{\n  ${body};\n};\n")
file(WRITE ${OUT} "${text}")
