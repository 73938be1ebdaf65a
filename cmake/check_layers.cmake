# Keeps the layers one-way: a file in src/<layer>/ may open the headers of its
# own layer and of the layers below it, and none above; the headers in a
# layer's detail/ folder are that layer's own, which no other layer's file
# opens (the tests and benchmarks may). A file of the tree outside src/'s
# layers (tests/, bench/) is opened by none of them.
#
# The check reads what the compiler reads. Every file compiles through
# cmake/check_layers.sh, which first runs this script over the same command.
# For a file of a layer, the compiler preprocesses it with -dI, which keeps
# each include directive it obeyed (after comments, line continuations,
# macros and #if are resolved), and with the markers of each file it entered
# and left. Each include made by a file of a layer is checked, by the real
# path of the file the compiler opened for it, or, where that file was open
# already (#pragma once: it is not opened again), of the file that the
# command's include folders give for its name, searched in the compiler's
# order. Then each header of the file's layer that the compile did not open
# is preprocessed alone and checked the same way. A fault stops that
# compile, naming the file and the header.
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
  # through the check, before any launcher the build already has (ccache);
  # the check looks at the files of the layers alone.
  # Each source of a layer compiles again when it changes, and when any other
  # file of its layer but a source (a header, or a file the check refuses),
  # or the check, changes or is added, as each compile checks the layer's
  # headers and no other source's text.
  set(vt_check_layers_dir "${CMAKE_CURRENT_LIST_DIR}")
  macro(vt_check_layers)
    set(CMAKE_CXX_COMPILER_LAUNCHER sh "${vt_check_layers_dir}/check_layers.sh"
        "${CMAKE_COMMAND}" "${PROJECT_SOURCE_DIR}" ${CMAKE_CXX_COMPILER_LAUNCHER})
    foreach(vt_layer IN LISTS vt_layers)
      file(GLOB_RECURSE vt_layer_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${vt_layer}/*")
      set(vt_layer_sources ${vt_layer_files})
      list(FILTER vt_layer_sources INCLUDE REGEX "\\.cpp$")
      set(vt_layer_others ${vt_layer_files})
      list(FILTER vt_layer_others EXCLUDE REGEX "\\.cpp$")
      set_property(SOURCE ${vt_layer_sources} APPEND PROPERTY OBJECT_DEPENDS ${vt_layer_others}
                   "${vt_check_layers_dir}/check_layers.cmake" "${vt_check_layers_dir}/check_layers.sh")
    endforeach()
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

# The folders that the command searches for includes, in the order that the
# compiler searches them: for quoted names (`quote_dirs`, after the includer's
# own folder) and for angled ones (`angle_dirs`).
set(quote_dirs "")
set(angle_dirs "")
set(next_is "")
foreach(argument IN LISTS flags)
  if(next_is)
    list(APPEND ${next_is} "${argument}")
    set(next_is "")
  elseif(argument MATCHES "^-(I|isystem|iquote)(.*)$")
    set(kind angle_dirs)
    if(CMAKE_MATCH_1 STREQUAL "iquote")
      set(kind quote_dirs)
    endif()
    if(CMAKE_MATCH_2 STREQUAL "")
      set(next_is ${kind})
    else()
      list(APPEND ${kind} "${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
list(APPEND quote_dirs ${angle_dirs})

# Sets `found` to the real path of the file that an include of `spelled`
# ("name" or <name>) in file `from` names, searched as the compiler searches;
# "" when none of those folders holds it (a system header).
function(vt_resolve from spelled)
  string(SUBSTRING "${spelled}" 0 1 delimiter)
  string(REGEX REPLACE "^.(.*).$" "\\1" name "${spelled}")
  if(IS_ABSOLUTE "${name}")
    set(candidates "${name}")
  else()
    set(candidates "")
    set(dirs ${angle_dirs})
    if(delimiter STREQUAL "\"")
      get_filename_component(own "${from}" DIRECTORY)
      set(dirs "${own}" ${quote_dirs})
    endif()
    foreach(dir IN LISTS dirs)
      list(APPEND candidates "${dir}/${name}")
    endforeach()
  endif()
  set(found "" PARENT_SCOPE)
  foreach(candidate IN LISTS candidates)
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      file(REAL_PATH "${candidate}" real)
      set(found "${real}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Appends to `faults` what is wrong with an include of `target` (a real path)
# made in the innermost file open, whose owner is on top of `stack_owner`
# ("-": it has none), if anything.
macro(vt_check_include target)
  list(GET stack_owner -1 owner)
  list(GET stack_layer -1 owner_layer)
  vt_classify("${target}")
  if(NOT owner STREQUAL "-" AND NOT layer STREQUAL "")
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
  endif()
endmacro()

# Preprocesses `file` (as C++ when `language` is set), keeping the include
# directives that it obeyed (-dI: after comments, continuations, macros and
# #if are resolved) and the markers of the files it entered and left. Checks
# each include made by a file of a layer, or by a file that one of them
# opened (a system header, a file outside the tree): the file the compiler
# opened for it, or, where an earlier include had already opened that file
# (#pragma once), the file it names. Appends to `faults` what is wrong and to
# `opened` each file of a layer it opened. A file that does not preprocess
# with these flags is left alone (a compile of it says why).
function(vt_check_file file language)
  set(as "")
  if(language)
    set(as -x c++)
  endif()
  execute_process(COMMAND ${flags} -E -dI -w ${as} "${file}" -o -
                  COMMAND grep -aE "^(#[ \t]*(include|include_next|import)[ \t]*[<\"]|# [0-9]+ \")"
                  RESULTS_VARIABLE results OUTPUT_VARIABLE listing ERROR_QUIET)
  list(GET results 0 status)
  if(NOT status EQUAL 0)
    return()
  endif()
  # The files open, outermost first, and for each the nearest of them that is
  # a file of a layer (its owner, whose rules its includes obey), and that
  # owner's layer.
  file(REAL_PATH "${file}" top)
  vt_classify("${top}")
  set(stack "${top}")
  set(stack_owner "")
  set(stack_layer "")
  if(NOT layer STREQUAL "" AND NOT layer STREQUAL "tree")
    set(stack_owner "${top}")
    set(stack_layer "${layer}")
  else()
    set(stack_owner "-")
    set(stack_layer "-")
  endif()
  set(pending "")  # an include not yet matched to the file it opened
  set(found_files "")
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  list(APPEND lines "# 0 \"<end>\" 2")
  foreach(line IN LISTS lines)
    if(line MATCHES "^#[ \t]*(include|include_next|import)[ \t]*([<\"][^>\"]*[>\"])")
      set(spelled "${CMAKE_MATCH_2}")
      set(marker_flags "")
      set(entered "")
    elseif(line MATCHES "^# [0-9]+ \"([^\"]*)\"(.*)$")
      set(spelled "")
      set(marker "${CMAKE_MATCH_1}")
      set(marker_flags " ${CMAKE_MATCH_2} ")
      set(entered "")
      if(marker_flags MATCHES " 1 ")
        set(entered "${marker}")
      endif()
    else()
      continue()
    endif()
    # An include followed by another include, or by the return to an outer
    # file, before any file was entered: the file it names was open already.
    if(pending AND (spelled OR marker_flags MATCHES " 2 "))
      list(GET stack -1 from)
      vt_resolve("${from}" "${pending}")
      if(found)
        vt_check_include("${found}")
      endif()
      set(pending "")
    endif()
    if(spelled)
      set(pending "${spelled}")
    elseif(entered)
      file(REAL_PATH "${entered}" path)
      if(pending)
        vt_check_include("${path}")
      endif()
      set(pending "")
      list(GET stack_owner -1 owner)
      list(GET stack_layer -1 owner_layer)
      vt_classify("${path}")
      list(APPEND stack "${path}")
      if(layer STREQUAL "" OR layer STREQUAL "tree")
        list(APPEND stack_owner "${owner}")
        list(APPEND stack_layer "${owner_layer}")
      else()
        list(APPEND stack_owner "${path}")
        list(APPEND stack_layer "${layer}")
        list(APPEND found_files "${path}")
      endif()
    elseif(marker_flags MATCHES " 2 ")
      # Back in an outer file: leave the files above it (at least the last).
      file(REAL_PATH "${marker}" path)
      list(FIND stack "${path}" at)
      list(LENGTH stack keep)
      if(at GREATER_EQUAL 0)
        math(EXPR keep "${at} + 1")
      elseif(keep GREATER 1)
        math(EXPR keep "${keep} - 1")
      endif()
      list(SUBLIST stack 0 ${keep} stack)
      list(SUBLIST stack_owner 0 ${keep} stack_owner)
      list(SUBLIST stack_layer 0 ${keep} stack_layer)
    endif()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
  set(opened ${opened} ${found_files} PARENT_SCOPE)
endfunction()

# A file of a layer, as it compiles; then each header of its layer that it
# did not open, alone, so that a header that no compile opens is checked too.
# A header that does not preprocess with these flags (one that needs another
# program's library) is left to the builds that compile it. Any other file
# (the tests', the benchmarks') compiles unchecked: the layers' headers that
# it opens are checked where their layers compile.
file(REAL_PATH "${source}" source_path)
vt_classify("${source_path}")
if(layer STREQUAL "" OR layer STREQUAL "tree")
  return()
endif()
set(source_layer "${layer}")
set(faults "")
set(opened "")
vt_check_file("${source}" FALSE)
file(GLOB_RECURSE headers "${root}/src/${source_layer}/*")
list(FILTER headers EXCLUDE REGEX "\\.(cpp|cc|cxx|c)$")
foreach(header IN LISTS headers)
  file(REAL_PATH "${header}" header)
  if(NOT header IN_LIST opened)
    vt_check_file("${header}" TRUE)
  endif()
endforeach()
if(faults)
  list(REMOVE_DUPLICATES faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "a file includes a header that its layer may not:\n  ${text}")
endif()
