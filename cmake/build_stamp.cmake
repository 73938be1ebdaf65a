# The build's stamp: one generated source, linked into the program, its
# phase-timed twin and the MPI program, that holds a hash of the sources and
# the flags they were compiled with, and the commit they came from. It is
# rewritten at every build (cmake/write_build_stamp.cmake), but only when its
# text changes, so an unchanged tree relinks nothing. Two binaries with the
# same stamp were built from the same sources with the same flags; a binary
# left over from an earlier build keeps the stamp of that build. The stamp is
# plain text in the binary ("vt-build-stamp:" and 64 hex digits), so the tools
# read it without running anything (tools/scaling/provenance.py).
set(VT_BUILD_STAMP_SOURCE ${CMAKE_BINARY_DIR}/generated/build_stamp.cpp)
string(TOUPPER "${CMAKE_BUILD_TYPE}" vt_build_type)
get_directory_property(vt_compile_options COMPILE_OPTIONS)
set(vt_stamp_flags "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_BUILD_TYPE}"
    " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${vt_build_type}} ${vt_compile_options}"
    " ${VT_SANITIZER} ${OpenMP_CXX_FLAGS}")
string(JOIN "" vt_stamp_flags ${vt_stamp_flags})
add_custom_target(vt_build_stamp ALL
                  COMMAND ${CMAKE_COMMAND} -DVT_SOURCE_DIR=${CMAKE_SOURCE_DIR}
                          -DVT_STAMP_OUTPUT=${VT_BUILD_STAMP_SOURCE}
                          "-DVT_STAMP_FLAGS=${vt_stamp_flags}"
                          -P ${CMAKE_SOURCE_DIR}/cmake/write_build_stamp.cmake
                  BYPRODUCTS ${VT_BUILD_STAMP_SOURCE}
                  COMMENT "Stamping the build" VERBATIM)

# Links the stamp into `target`, made after it is written.
function(vt_add_build_stamp target)
  target_sources(${target} PRIVATE ${VT_BUILD_STAMP_SOURCE})
  add_dependencies(${target} vt_build_stamp)
endfunction()
