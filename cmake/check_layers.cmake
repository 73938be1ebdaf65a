# Keeps the layers one-way: a file in src/<layer>/ may open the headers of its
# own layer and of the layers below it, and none above; the headers in a
# layer's detail/ folder are that layer's own, which no other layer's file
# opens (the tests and benchmarks may). A file of the tree outside src/'s
# layers (tests/, bench/) is opened by none of them.
#
# The check reads what the compiler reads. Every file compiles through
# cmake/check_layers.sh, which first runs this script over the same command:
# the compiler preprocesses the file with -H, which lists every header it
# opens and which file opened it, after comments, macros, line continuations
# and #if are resolved. Each path is made real and checked against the rules,
# and each header of a layer that it opened is preprocessed alone and checked
# the same way (a header that an earlier include already opened is not listed
# again under a later includer). A fault stops that compile, naming the file
# and the header.
#
#   vt_check_layers()   in CMakeLists.txt, before the targets
#   cmake -DVT_SOURCE_DIR=<tree> -P check_layers.cmake -- <compiler> <arguments...> -c <file>

# What each layer may include, its own headers first.
set(vt_layers_allowed_arrays arrays)
set(vt_layers_allowed_instrument instrument)
set(vt_layers_allowed_engine engine arrays instrument)
set(vt_layers_allowed_driver driver engine arrays instrument)
set(vt_layers arrays instrument engine driver)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  # Compiles every C++ file of the targets defined after it, here and below,
  # through the check, before any launcher the build already has (ccache).
  # The tests' and benchmarks' own includes are free; those of the layers'
  # headers that they open are checked.
  set(vt_check_layers_script "${CMAKE_CURRENT_LIST_DIR}/check_layers.sh")
  macro(vt_check_layers)
    set(CMAKE_CXX_COMPILER_LAUNCHER sh "${vt_check_layers_script}"
        "${CMAKE_COMMAND}" "${PROJECT_SOURCE_DIR}" ${CMAKE_CXX_COMPILER_LAUNCHER})
  endmacro()
  return()
endif()

cmake_policy(VERSION 3.25)
file(REAL_PATH "${VT_SOURCE_DIR}" root)

# The compile command: what follows "--".
set(command "")
set(seen_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(seen_dashes)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_dashes TRUE)
  endif()
endforeach()

# The command without its outputs and its input: the flags that decide what
# the preprocessor opens.
set(flags "")
set(source "")
set(skip_next FALSE)
set(take_source FALSE)
foreach(argument IN LISTS command)
  if(skip_next)
    set(skip_next FALSE)
  elseif(take_source)
    set(source "${argument}")
    set(take_source FALSE)
  elseif(argument STREQUAL "-c")
    set(take_source TRUE)
  elseif(argument MATCHES "^-(o|MF|MT|MQ)$")
    set(skip_next TRUE)
  elseif(NOT argument MATCHES "^-(MD|MMD)$")
    list(APPEND flags "${argument}")
  endif()
endforeach()
if(source STREQUAL "")
  return()  # not a compile of one file
endif()

# Sets `layer` to the layer of the real path `path`, "tree" for another file of
# the tree, "" for a file outside it; `private` to whether it is in the
# layer's detail/ folder; `name` to the path shown.
macro(vt_classify path)
  set(layer "")
  set(private FALSE)
  set(name "${path}")
  string(FIND "${path}/" "${root}/" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH name "${root}" "${path}")
    set(layer tree)
    if(name MATCHES "^src/([^/]+)/" AND CMAKE_MATCH_1 IN_LIST vt_layers)
      set(layer "${CMAKE_MATCH_1}")
      if(name MATCHES "^src/[^/]+/detail/")
        set(private TRUE)
      endif()
    endif()
  endif()
endmacro()

# Preprocesses `file` (as C++ when `language` is set) and appends to `faults`
# each header that a file of a layer opens against the rules, and to `opened`
# each file of a layer that it opened.
function(vt_check_file file language)
  set(as "")
  if(language)
    set(as -x c++)
  endif()
  execute_process(COMMAND ${flags} -E -H -w ${as} "${file}" -o /dev/null
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE listing)
  file(REAL_PATH "${file}" top)
  vt_classify("${top}")
  if(failed AND NOT language)
    return()  # the compile itself says why
  elseif(failed)
    string(REGEX MATCH "[^\n]*error[^\n]*" reason "${listing}")
    list(APPEND faults "${name} does not preprocess alone: ${reason}")
    set(faults "${faults}" PARENT_SCOPE)
    return()
  endif()
  # The open files, outermost first, and for each the nearest of them in a
  # layer: its owner, whose rules its includes obey.
  set(stack_owner "${top}")
  set(stack_layer "${layer}")
  set(found "")
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(\\.+) (.+)$")
      continue()  # GCC's advice on include guards
    endif()
    string(LENGTH "${CMAKE_MATCH_1}" depth)
    file(REAL_PATH "${CMAKE_MATCH_2}" path)
    list(SUBLIST stack_owner 0 ${depth} stack_owner)
    list(SUBLIST stack_layer 0 ${depth} stack_layer)
    list(GET stack_owner -1 owner)
    list(GET stack_layer -1 owner_layer)
    vt_classify("${path}")
    if(layer STREQUAL "" OR layer STREQUAL "tree")
      list(APPEND stack_owner "${owner}")
      list(APPEND stack_layer "${owner_layer}")
    else()
      list(APPEND stack_owner "${path}")
      list(APPEND stack_layer "${layer}")
      list(APPEND found "${path}")
    endif()
    if(owner_layer STREQUAL "" OR owner_layer STREQUAL "tree" OR layer STREQUAL "")
      continue()
    endif()
    file(RELATIVE_PATH owner_name "${root}" "${owner}")
    set(allowed ${vt_layers_allowed_${owner_layer}})
    string(JOIN ", " allowed_text ${allowed})
    if(layer STREQUAL "tree")
      list(APPEND faults "${owner_name} includes ${name}: a layer includes only the layers' headers in src/")
    elseif(NOT layer IN_LIST allowed)
      list(APPEND faults "${owner_name} includes ${name}: ${owner_layer} may include only ${allowed_text}")
    elseif(private AND NOT layer STREQUAL owner_layer)
      list(APPEND faults "${owner_name} includes ${name}: it is the ${layer} layer's own")
    endif()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
  set(opened ${opened} ${found} PARENT_SCOPE)
endfunction()

set(faults "")
set(opened "")
vt_check_file("${source}" FALSE)
list(REMOVE_DUPLICATES opened)
foreach(header IN LISTS opened)
  vt_check_file("${header}" TRUE)
endforeach()
if(faults)
  list(REMOVE_DUPLICATES faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "a file includes a header that its layer may not:\n  ${text}")
endif()
