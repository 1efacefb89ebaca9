# The folders' libraries as layers, and a build step that holds every
# folder's #include lines to the arrows its library's target_link_libraries
# states.
#
# All targets share the project root as include folder, so a header of a
# higher folder compiles anywhere, and an inline function or a type from it
# needs no link at all. The check closes that gap: a folder may include its
# own files and those of the folders whose libraries its own library links
# directly; any other project file is a back-arrow (or a missing arrow) and
# fails the build, naming the file, the line and the arrow.
#
#   brenvik_layer(<target> [PREFIX <include prefix>])
#     Registers a library as the layer of its folder (the folder of the
#     CMakeLists.txt that calls this, relative to the project root), or of
#     PREFIX for headers that live outside the source tree (configured ones).
#   brenvik_layer_check()
#     Called once after every layer is registered: writes the rules and adds
#     the check, which every layer's library then waits for.

cmake_path(SET BRENVIK_LAYER_CHECK_SCRIPT NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../tools/check-layers.cmake)

function(brenvik_layer target)
  cmake_parse_arguments(ARG "" "PREFIX" "" ${ARGN})
  if(ARG_PREFIX)
    set(prefix ${ARG_PREFIX})
    set(in_tree FALSE)
  else()
    file(RELATIVE_PATH prefix ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(in_tree TRUE)
  endif()
  get_property(known GLOBAL PROPERTY BRENVIK_LAYER_TARGETS)
  if(target IN_LIST known)
    message(FATAL_ERROR "brenvik_layer: ${target} is registered twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY BRENVIK_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY BRENVIK_LAYER_PREFIX_${target} ${prefix})
  set_property(GLOBAL PROPERTY BRENVIK_LAYER_IN_TREE_${target} ${in_tree})
endfunction()

function(brenvik_layer_check)
  get_property(targets GLOBAL PROPERTY BRENVIK_LAYER_TARGETS)
  set(rules "# Written by cmake/BrenvikLayers.cmake: each layer and the layers it may include.\n")
  string(APPEND rules "set(BRENVIK_LAYER_ROOT [==[${CMAKE_SOURCE_DIR}]==])\n")
  set(source_layers)
  set(outside_layers)
  foreach(target ${targets})
    get_property(prefix GLOBAL PROPERTY BRENVIK_LAYER_PREFIX_${target})
    get_property(in_tree GLOBAL PROPERTY BRENVIK_LAYER_IN_TREE_${target})
    if(in_tree)
      list(APPEND source_layers ${prefix})
    else()
      list(APPEND outside_layers ${prefix})
    endif()
    # The arrows: the libraries this one names in target_link_libraries
    # (PUBLIC, PRIVATE or INTERFACE), as far as they are layers themselves.
    get_target_property(type ${target} TYPE)
    set(links)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    set(uses)
    foreach(link ${links} ${interface_links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link IN_LIST targets)
        get_property(used GLOBAL PROPERTY BRENVIK_LAYER_PREFIX_${link})
        list(APPEND uses ${used})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES uses)
    string(APPEND rules "set(BRENVIK_LAYER_TARGET_${prefix} ${target})\n")
    string(APPEND rules "set(BRENVIK_LAYER_USES_${prefix} \"${uses}\")\n")
  endforeach()
  string(APPEND rules "set(BRENVIK_SOURCE_LAYERS \"${source_layers}\")\n")
  string(APPEND rules "set(BRENVIK_OUTSIDE_LAYERS \"${outside_layers}\")\n")
  set(rules_file ${CMAKE_BINARY_DIR}/layer_rules.cmake)
  file(WRITE ${rules_file} "${rules}")

  # Run at every build (a glob of the folders at each run sees new files
  # without a new configure); it reads a few hundred files in well under a
  # second. The libraries wait for it, so a back-arrow stops the build before
  # any compiler or linker can report it less clearly.
  add_custom_target(brenvik_layer_check ALL
    COMMAND ${CMAKE_COMMAND} -DBRENVIK_LAYER_RULES=${rules_file} -P ${BRENVIK_LAYER_CHECK_SCRIPT}
    COMMENT "Checking the include arrows between the folders"
    VERBATIM)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      add_dependencies(${target} brenvik_layer_check)
    endif()
  endforeach()
endfunction()
