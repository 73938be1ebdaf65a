# Writes the build's stamp (cmake/build_stamp.cmake says what it is for):
#   cmake -DVT_SOURCE_DIR=... -DVT_STAMP_OUTPUT=... -DVT_STAMP_FLAGS=... -P write_build_stamp.cmake
# The hash covers every file under src/, the CMake files that say how they
# are compiled, and VT_STAMP_FLAGS (compiler, build type, flags); the commit
# is HEAD's, with "+changes" when tracked files differ from it.
file(GLOB_RECURSE vt_files RELATIVE ${VT_SOURCE_DIR}
     ${VT_SOURCE_DIR}/src/* ${VT_SOURCE_DIR}/cmake/*.cmake)
list(APPEND vt_files CMakeLists.txt)
list(SORT vt_files)
set(vt_listed "${VT_STAMP_FLAGS}\n")
foreach(vt_file IN LISTS vt_files)
  file(SHA256 ${VT_SOURCE_DIR}/${vt_file} vt_hash)
  string(APPEND vt_listed "${vt_file} ${vt_hash}\n")
endforeach()
string(SHA256 vt_stamp "${vt_listed}")

set(vt_commit unknown)
find_program(VT_GIT git)
if(VT_GIT)
  execute_process(COMMAND ${VT_GIT} rev-parse --short=12 HEAD WORKING_DIRECTORY ${VT_SOURCE_DIR}
                  OUTPUT_VARIABLE vt_head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE vt_failed ERROR_QUIET)
  if(NOT vt_failed)
    execute_process(COMMAND ${VT_GIT} status --porcelain --untracked-files=no
                    WORKING_DIRECTORY ${VT_SOURCE_DIR} OUTPUT_VARIABLE vt_changes ERROR_QUIET)
    set(vt_commit ${vt_head})
    if(vt_changes)
      string(APPEND vt_commit "+changes")
    endif()
  endif()
endif()

file(WRITE ${VT_STAMP_OUTPUT}.new
     "// Written by cmake/write_build_stamp.cmake at every build; do not edit.\n"
     "// The hash of the sources and flags this build compiled, and their commit,\n"
     "// as text the tools find in the binary.\n"
     "extern \"C\" __attribute__((used)) const char vt_build_stamp[] =\n"
     "    \"vt-build-stamp:${vt_stamp} commit:${vt_commit}\";\n")
file(COPY_FILE ${VT_STAMP_OUTPUT}.new ${VT_STAMP_OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${VT_STAMP_OUTPUT}.new)
