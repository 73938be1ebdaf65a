# Keeps the layers one-way: a file in src/<layer>/ may include the headers of
# the layers below its own, and none above, and no layer's private headers but
# its own (the tests and benchmarks may). The build runs this script over
# each layer's files before it compiles the layer's library, so an upward
# include fails the build with the file and the line that made it.
#
#   vt_check_layer(target layer...)   in CMakeLists.txt
#   cmake -DVT_LAYER=engine -DVT_SOURCE_DIR=<tree> -DVT_STAMP=<file> -P check_layers.cmake

# What each layer may include, its own headers first.
set(vt_layers_allowed_arrays arrays)
set(vt_layers_allowed_instrument instrument)
set(vt_layers_allowed_engine engine arrays instrument)
set(vt_layers_allowed_driver driver engine arrays instrument)
set(vt_layers arrays instrument engine driver)
# A layer's own headers, which no other layer includes, are those in its
# detail/ folder (src/engine/detail/steps.h).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
  set(allowed ${vt_layers_allowed_${VT_LAYER}})
  string(JOIN ", " allowed_text ${allowed})
  file(GLOB_RECURSE files "${VT_SOURCE_DIR}/src/${VT_LAYER}/*.h"
       "${VT_SOURCE_DIR}/src/${VT_LAYER}/*.cpp")
  set(faults "")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "include[ \t]*([<\"])([^>\"]*)[>\"]")
        continue()
      endif()
      set(delimiter "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      string(REGEX MATCH "^[^/]*" top "${path}")
      file(RELATIVE_PATH name "${VT_SOURCE_DIR}" "${file}")
      if(path MATCHES "\\.\\.")
        string(APPEND faults "  ${name}: ${line}: includes are written from src/, never with ..\n")
      elseif(top IN_LIST vt_layers AND NOT top IN_LIST allowed)
        string(APPEND faults "  ${name}: ${line}: ${VT_LAYER} may include only ${allowed_text}\n")
      elseif(path MATCHES "^[^/]+/detail/" AND NOT top STREQUAL VT_LAYER)
        string(APPEND faults "  ${name}: ${line}: ${path} is the ${top} layer's own\n")
      elseif(delimiter STREQUAL "\"" AND NOT top IN_LIST allowed)
        string(APPEND faults "  ${name}: ${line}: a quoted include names its layer (${allowed_text})\n")
      endif()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "layer ${VT_LAYER} includes from outside the layers below it:\n${faults}")
  endif()
  file(WRITE "${VT_STAMP}" "")
  return()
endif()

# Makes `target` wait for the check of each layer given.
function(vt_check_layer target)
  foreach(layer IN LISTS ARGN)
    set(check vt_check_layer_${layer})
    if(NOT TARGET ${check})
      file(GLOB_RECURSE files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${layer}/*.h"
           "${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp")
      set(stamp "${PROJECT_BINARY_DIR}/layers/${layer}.checked")
      add_custom_command(
        OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -DVT_LAYER=${layer} -DVT_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DVT_STAMP=${stamp} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        DEPENDS ${files} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
        COMMENT "Checking the includes of src/${layer}/")
      add_custom_target(${check} DEPENDS "${stamp}")
    endif()
    add_dependencies(${target} ${check})
  endforeach()
endfunction()
