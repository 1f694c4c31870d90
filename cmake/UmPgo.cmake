# Profile-guided optimisation.
#
# UMBRIX_PGO=ON (the default of a GCC release build): the build trains its
# own profile before it compiles the interpreter. tools/pgo/train.sh builds
# an instrumented interpreter in pgo-train/ below the build directory and
# runs the training programs of tools/pgo/train/ (a general set of
# programs, none of the benchmarks), which leave their profile in
# pgo-profile/; then the interpreter is compiled with that profile.
#
# The profile is trained once: again only when the training programs, the
# training script, the compiler or the compile options change, or when its
# stamp is removed (bench/pgo.sh). A rebuild after an edit compiles the edited files
# against the profile they have: a function whose code changed since the
# training no longer matches its profile and is optimised as if there
# were none (-fprofile-partial-training), without a warning; everything
# else keeps its profile. New files have no profile and are treated the
# same way.
#
# UMBRIX_PGO=generate builds the instrumented interpreter (the training
# build uses it), writing to UMBRIX_PGO_DIR; UMBRIX_PGO=use compiles with
# the profile found in UMBRIX_PGO_DIR, made by hand; OFF (or empty) builds
# without a profile.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT UMBRIX_SANITIZE AND NOT UMBRIX_FUZZ)
  set(um_pgo_default ON)
else()
  set(um_pgo_default OFF)
endif()
set(UMBRIX_PGO ${um_pgo_default} CACHE STRING "Profile-guided optimisation: ON, OFF, generate or use")
set_property(CACHE UMBRIX_PGO PROPERTY STRINGS ON OFF generate use)
if(UMBRIX_PGO AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "UMBRIX_PGO=${UMBRIX_PGO} needs GCC (its profile options); use -DUMBRIX_PGO=OFF")
endif()
set(UMBRIX_PGO_DIR "${CMAKE_BINARY_DIR}/pgo-profile" CACHE PATH "The profile of UMBRIX_PGO")

# The profile names each object file by its path below the build
# directory, so that the instrumented tree and this one find the same
# profile file for the same object.
set(um_pgo_names -fprofile-prefix-path=${CMAKE_BINARY_DIR})
# Stale or missing profiles are expected after an edit; see above.
set(um_pgo_use_flags -fprofile-use=${UMBRIX_PGO_DIR} -fprofile-partial-training ${um_pgo_names}
    -Wno-missing-profile -Wno-coverage-mismatch)

if(UMBRIX_PGO AND NOT UMBRIX_PGO STREQUAL "generate" AND NOT UMBRIX_PGO STREQUAL "use")
  set(UM_PGO_STAMP ${UMBRIX_PGO_DIR}/trained.stamp)
  file(GLOB um_pgo_programs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/pgo/train/*.um)
  # The training tree is configured as this one is, so that its objects
  # are the same code.
  set(um_pgo_args
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${CMAKE_C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
      -DUMBRIX_SWITCH_DISPATCH=${UMBRIX_SWITCH_DISPATCH} -DUMBRIX_STATIC_LIBS=${UMBRIX_STATIC_LIBS})
  add_custom_command(
    OUTPUT ${UM_PGO_STAMP}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tools/pgo/train.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/pgo-train
            ${UMBRIX_PGO_DIR} ${um_pgo_args}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/pgo/train.sh ${um_pgo_programs} ${CMAKE_CXX_COMPILER}
            ${CMAKE_BINARY_DIR}/pgo-options.txt
    COMMENT "Training the profile-guided build (instrumented build, then the training programs)"
    VERBATIM)
  add_custom_target(um_pgo_profile DEPENDS ${UM_PGO_STAMP})
endif()

# Applies the profile to the interpreter's own targets (the core, the
# built-in modules and the program; not the generators and tests, which
# run too little to need it): instrumented, or compiled with the profile,
# their objects then waiting for the training and compiling again when it
# is trained again.
function(um_pgo_objects)
  if(NOT UMBRIX_PGO)
    return()
  endif()
  if(UM_PGO_STAMP)
    # The options the objects are compiled with, rewritten only when they
    # change: a profile made with other options would not match.
    get_directory_property(opts COMPILE_OPTIONS)
    get_directory_property(defs COMPILE_DEFINITIONS)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pgo-options.txt @ONLY CONTENT
         "${CMAKE_CXX_COMPILER_VERSION}\n${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE}\n${opts}\n${defs}\n${um_pgo_args}\n")
  endif()
  foreach(t IN LISTS ARGN)
    if(UMBRIX_PGO STREQUAL "generate")
      target_compile_options(${t} PRIVATE -fprofile-generate=${UMBRIX_PGO_DIR} ${um_pgo_names})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_options(${t} PRIVATE -fprofile-generate=${UMBRIX_PGO_DIR})
      endif()
      continue()
    endif()
    target_compile_options(${t} PRIVATE ${um_pgo_use_flags})
    if(UM_PGO_STAMP)
      add_dependencies(${t} um_pgo_profile)
      get_target_property(srcs ${t} SOURCES)
      set_source_files_properties(${srcs} TARGET_DIRECTORY ${t} PROPERTIES OBJECT_DEPENDS ${UM_PGO_STAMP})
    endif()
  endforeach()
endfunction()
