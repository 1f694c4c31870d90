# System libraries: from their static archives when UMBRIX_STATIC_LIBS is
# on (the default), so that start-up does not load and relocate a shared
# object for each of them; the shared library where there is no archive.
# The C library's own parts (libm, libdl, ...) always stay shared: a static
# piece of glibc in a dynamically linked program is not supported, and
# the C library is loaded anyway.
set(UM_GLIBC_LIBS c m dl pthread rt util)

# Sets VAR to the library to link for NAME (as for -l); the build fails
# when there is none.
function(um_find_library var name)
  if(UMBRIX_STATIC_LIBS AND NOT name IN_LIST UM_GLIBC_LIBS)
    find_library(UM_STATIC_LIB_${name} NAMES lib${name}.a ${name} REQUIRED)
    set(${var} ${UM_STATIC_LIB_${name}} PARENT_SCOPE)
  else()
    find_library(UM_LIB_${name} ${name} REQUIRED)
    set(${var} ${UM_LIB_${name}} PARENT_SCOPE)
  endif()
endfunction()
