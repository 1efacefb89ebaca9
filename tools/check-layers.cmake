# cmake -DBRENVIK_LAYER_RULES=<build>/layer_rules.cmake -P tools/check-layers.cmake
#
# Reads every source file of every layer folder (cmake/BrenvikLayers.cmake
# writes the rules: the folders and the folders each may include) and fails,
# naming each file, line and forbidden arrow, when a file includes a project
# file of a folder its library does not link. An include is taken where the
# compiler would find it: "..." first beside the including file, then from
# the project root (every target's include folder); <...> from the root only.
# What is found in neither place is a third-party or system header, except a
# path under a layer that lives outside the tree (the configured brenvik/
# headers).

cmake_minimum_required(VERSION 3.25)

if(NOT BRENVIK_LAYER_RULES OR NOT EXISTS "${BRENVIK_LAYER_RULES}")
  message(FATAL_ERROR "check-layers: no rules file (BRENVIK_LAYER_RULES='${BRENVIK_LAYER_RULES}')")
endif()
include("${BRENVIK_LAYER_RULES}")

set(root "${BRENVIK_LAYER_ROOT}")

# The layer a project path (relative to the root) belongs to: the longest
# layer folder it lies in; otherwise its first folder (tests, tools, ...),
# which no layer may include.
function(layer_of path out)
  set(best "")
  string(LENGTH "" best_length)
  foreach(layer ${BRENVIK_SOURCE_LAYERS})
    string(LENGTH "${layer}" length)
    if((path STREQUAL layer OR path MATCHES "^${layer}/") AND length GREATER best_length)
      set(best "${layer}")
      set(best_length ${length})
    endif()
  endforeach()
  if(best STREQUAL "")
    if(path MATCHES "^([^/]+)/")
      set(best "${CMAKE_MATCH_1}")
    else()
      set(best "the project root")
    endif()
  endif()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# The project path an include names, or "" for a header from outside.
function(resolve_include file_dir name quoted out)
  set(found "")
  if(quoted AND EXISTS "${file_dir}/${name}" AND NOT IS_DIRECTORY "${file_dir}/${name}")
    set(found "${file_dir}/${name}")
  elseif(EXISTS "${root}/${name}" AND NOT IS_DIRECTORY "${root}/${name}")
    set(found "${root}/${name}")
  endif()
  if(found STREQUAL "")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  cmake_path(NORMAL_PATH found)
  cmake_path(IS_PREFIX root "${found}" NORMALIZE inside)
  if(NOT inside)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH relative "${root}" "${found}")
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# The number of the first line that reads `line` (only asked for a violation).
function(line_number path line out)
  file(READ "${path}" content)
  string(FIND "${content}" "${line}" position)
  string(SUBSTRING "${content}" 0 ${position} before)
  string(REGEX MATCHALL "\n" breaks "${before}")
  list(LENGTH breaks count)
  math(EXPR number "${count} + 1")
  set(${out} ${number} PARENT_SCOPE)
endfunction()

set(violations "")
set(count 0)
foreach(layer ${BRENVIK_SOURCE_LAYERS})
  set(allowed ${layer} ${BRENVIK_LAYER_USES_${layer}})
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}"
       "${root}/${layer}/*.h" "${root}/${layer}/*.hpp" "${root}/${layer}/*.hh" "${root}/${layer}/*.inl"
       "${root}/${layer}/*.ipp" "${root}/${layer}/*.c" "${root}/${layer}/*.cc" "${root}/${layer}/*.cpp"
       "${root}/${layer}/*.cxx")
  list(SORT files)
  foreach(file ${files})
    layer_of("${file}" owner)
    if(NOT owner STREQUAL layer)
      continue()  # a file of a layer folder inside this one
    endif()
    get_filename_component(file_dir "${root}/${file}" DIRECTORY)
    file(STRINGS "${root}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(name "${CMAKE_MATCH_1}")
        set(quoted TRUE)
      elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
        set(name "${CMAKE_MATCH_1}")
        set(quoted FALSE)
      else()
        continue()
      endif()
      resolve_include("${file_dir}" "${name}" ${quoted} target_path)
      set(target_layer "")
      if(NOT target_path STREQUAL "")
        layer_of("${target_path}" target_layer)
      else()
        foreach(outside ${BRENVIK_OUTSIDE_LAYERS})
          if(name MATCHES "^${outside}/")
            set(target_layer "${outside}")
          endif()
        endforeach()
      endif()
      if(target_layer STREQUAL "" OR target_layer IN_LIST allowed)
        continue()
      endif()
      math(EXPR count "${count} + 1")
      line_number("${root}/${file}" "${line}" number)
      set(library "${BRENVIK_LAYER_TARGET_${layer}}")
      if(DEFINED BRENVIK_LAYER_TARGET_${target_layer})
        set(why "${library} does not link ${BRENVIK_LAYER_TARGET_${target_layer}}")
      else()
        set(why "${target_layer} is no layer a library may use")
      endif()
      string(APPEND violations "  ${file}:${number}: includes \"${name}\": ${layer} -> ${target_layer} is not an arrow (${why})\n")
    endforeach()
  endforeach()
endforeach()

if(count GREATER 0)
  message(FATAL_ERROR "Layer check: ${count} forbidden include(s) between folders.\n${violations}"
                      "A folder may include its own files and those of the folders its library links "
                      "(target_link_libraries in its CMakeLists.txt); docs/development.md shows the arrows.")
endif()
