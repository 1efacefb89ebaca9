# One case of the layer check: cmake -DCASE=<name> -DSOURCE_DIR=<project>
# -DWORK_DIR=<scratch> -DGENERATOR=<g> -DCXX_COMPILER=<c++> -P layer_check_test.cmake
#
# The fixture's layers: ground <- mid <- roof, and top, which links mid only;
# gen stands for headers configured outside the tree, which roof links.

cmake_minimum_required(VERSION 3.25)

set(check_script ${SOURCE_DIR}/tools/check-layers.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(tree ${WORK_DIR}/tree)

function(fail)
  list(JOIN ARGN "" text)
  message(FATAL_ERROR "${CASE}: ${text}")
endfunction()

# Writes one line per argument; "@" stands for ";", which would split a CMake list.
function(put path)
  list(JOIN ARGN "\n" text)
  string(REPLACE "@" ";" text "${text}")
  file(WRITE ${tree}/${path} "${text}\n")
endfunction()

# A tree whose every include follows an arrow, each kind of include once.
function(clean_tree)
  put(ground/ground.h "#pragma once" "#include <string>" "int ground()@")
  put(ground/ground.cpp "#include \"ground/ground.h\"" "" "#include \"nlohmann/json.hpp\"" "int ground() { return 1@ }")
  put(ground/deep/part.h "#pragma once" "#include \"../ground.h\"")
  put(mid/mid.h "#pragma once" "#include \"ground/ground.h\"" "int mid()@")
  put(mid/mid.cpp "#include \"mid.h\"" "int mid() { return ground() + 1@ }")
  put(roof/roof.h "#pragma once" "#include \"mid/mid.h\"" "#include \"gen/version.h\"" "int roof()@")
  put(roof/roof.cpp "#include \"roof/roof.h\"" "#include <ground/ground.h>" "int roof() { return mid() + 1@ }")
  put(top/top.cpp "#include \"mid/mid.h\"" "int top() { return mid()@ }")
  put(tests/helper.h "#pragma once")
endfunction()

# The rules as cmake/BrenvikLayers.cmake writes them.
function(write_rules)
  file(WRITE ${WORK_DIR}/rules.cmake
    "set(BRENVIK_LAYER_ROOT [==[${tree}]==])\n"
    "set(BRENVIK_LAYER_TARGET_ground lib_ground)\nset(BRENVIK_LAYER_USES_ground \"\")\n"
    "set(BRENVIK_LAYER_TARGET_mid lib_mid)\nset(BRENVIK_LAYER_USES_mid \"ground\")\n"
    "set(BRENVIK_LAYER_TARGET_roof lib_roof)\nset(BRENVIK_LAYER_USES_roof \"mid;ground;gen\")\n"
    "set(BRENVIK_LAYER_TARGET_top lib_top)\nset(BRENVIK_LAYER_USES_top \"mid\")\n"
    "set(BRENVIK_LAYER_TARGET_gen lib_gen)\nset(BRENVIK_LAYER_USES_gen \"\")\n"
    "set(BRENVIK_SOURCE_LAYERS \"ground;mid;roof;top\")\n"
    "set(BRENVIK_OUTSIDE_LAYERS \"gen\")\n")
endfunction()

function(run_check out_result out_output)
  write_rules()
  execute_process(COMMAND ${CMAKE_COMMAND} -DBRENVIK_LAYER_RULES=${WORK_DIR}/rules.cmake -P ${check_script}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

function(expect_pass)
  run_check(result output)
  if(NOT result EQUAL 0)
    fail("the check failed on a tree without a back-arrow:\n${output}")
  endif()
endfunction()

# The check fails and names each expected violation (file:line, include, arrow).
function(expect_violations)
  run_check(result output)
  if(result EQUAL 0)
    fail("the check passed a tree with a forbidden include:\n${output}")
  endif()
  # The message is wrapped to the terminal by CMake; compare without the breaks.
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  foreach(expected ${ARGN})
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      fail("the message lacks \"${expected}\":\n${output}")
    endif()
  endforeach()
endfunction()

if(CASE STREQUAL "clean_tree_passes")
  clean_tree()
  expect_pass()

elseif(CASE STREQUAL "back_arrow_by_root_path_fails")
  clean_tree()
  put(ground/ground.cpp "#include \"ground/ground.h\"" "" "#include \"roof/roof.h\"" "int ground() { return 1@ }")
  expect_violations(
    "Layer check: 1 forbidden include(s)"
    "ground/ground.cpp:3: includes \"roof/roof.h\": ground -> roof is not an arrow (lib_ground does not link lib_roof)")

elseif(CASE STREQUAL "back_arrow_by_relative_path_fails")
  clean_tree()
  put(ground/deep/part.h "#pragma once" "#include \"../../mid/mid.h\"")
  expect_violations(
    "ground/deep/part.h:2: includes \"../../mid/mid.h\": ground -> mid is not an arrow (lib_ground does not link lib_mid)")

elseif(CASE STREQUAL "back_arrow_by_angle_brackets_fails")
  clean_tree()
  put(mid/mid.cpp "#include \"mid.h\"" "#  include <roof/roof.h>" "int mid() { return ground() + 1@ }")
  expect_violations("mid/mid.cpp:2: includes \"roof/roof.h\": mid -> roof is not an arrow (lib_mid does not link lib_roof)")

elseif(CASE STREQUAL "arrow_not_linked_directly_fails")
  # top reaches ground only through mid: the arrow top -> ground is not stated.
  clean_tree()
  put(top/top.cpp "#include \"mid/mid.h\"" "#include \"ground/ground.h\"" "int top() { return mid()@ }")
  expect_violations("top/top.cpp:2: includes \"ground/ground.h\": top -> ground is not an arrow (lib_top does not link lib_ground)")

elseif(CASE STREQUAL "include_of_a_folder_that_is_no_layer_fails")
  clean_tree()
  put(mid/mid.h "#pragma once" "#include \"ground/ground.h\"" "#include \"tests/helper.h\"" "int mid()@")
  expect_violations("mid/mid.h:3: includes \"tests/helper.h\": mid -> tests is not an arrow (tests is no layer a library may use)")

elseif(CASE STREQUAL "configured_header_without_its_arrow_fails")
  # gen/ exists only in a build folder; the path alone names its layer.
  clean_tree()
  put(ground/ground.h "#pragma once" "#include \"gen/version.h\"" "int ground()@")
  expect_violations("ground/ground.h:2: includes \"gen/version.h\": ground -> gen is not an arrow (lib_ground does not link lib_gen)")

elseif(CASE STREQUAL "every_violation_is_listed")
  clean_tree()
  put(ground/ground.h "#pragma once" "#include \"mid/mid.h\"" "#include \"roof/roof.h\"" "int ground()@")
  put(mid/mid.cpp "#include \"mid.h\"" "#include \"top/top.cpp\"" "int mid() { return 2@ }")
  expect_violations(
    "Layer check: 3 forbidden include(s)"
    "ground/ground.h:2: includes \"mid/mid.h\": ground -> mid"
    "ground/ground.h:3: includes \"roof/roof.h\": ground -> roof"
    "mid/mid.cpp:2: includes \"top/top.cpp\": mid -> top")

elseif(CASE MATCHES "^build_")
  # A small project with the real module: two libraries, the arrow roof -> ground.
  put(CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)"
    "project(LayerFixture LANGUAGES CXX)"
    "include(${SOURCE_DIR}/cmake/BrenvikLayers.cmake)"
    "add_subdirectory(ground)"
    "add_subdirectory(roof)"
    "brenvik_layer_check()")
  put(ground/CMakeLists.txt
    "add_library(fixture_ground STATIC ground.cpp)"
    "target_include_directories(fixture_ground PUBLIC \${PROJECT_SOURCE_DIR})"
    "brenvik_layer(fixture_ground)")
  put(roof/CMakeLists.txt
    "add_library(fixture_roof STATIC roof.cpp)"
    "target_link_libraries(fixture_roof PUBLIC fixture_ground)"
    "brenvik_layer(fixture_roof)")
  put(ground/ground.h "#pragma once" "int ground()@")
  put(roof/roof.h "#pragma once" "inline int roof_value() { return 2@ }")
  put(roof/roof.cpp "#include \"roof/roof.h\"" "#include \"ground/ground.h\"" "int roof() { return ground() + roof_value()@ }")
  if(CASE STREQUAL "build_with_a_back_arrow_fails_before_compiling")
    # An inline function: the link alone would never see this arrow.
    put(ground/ground.cpp "#include \"ground/ground.h\"" "#include \"roof/roof.h\"" "int ground() { return roof_value()@ }")
  else()
    put(ground/ground.cpp "#include \"ground/ground.h\"" "int ground() { return 1@ }")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${WORK_DIR}/build -G ${GENERATOR}
                          -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    fail("the fixture project did not configure:\n${output}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(CASE STREQUAL "build_of_a_clean_project_succeeds")
    if(NOT result EQUAL 0)
      fail("the clean project did not build:\n${output}")
    endif()
  else()
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    string(FIND "${flat}" "ground/ground.cpp:2: includes \"roof/roof.h\": ground -> roof is not an arrow (fixture_ground does not link fixture_roof)" at)
    if(result EQUAL 0 OR at EQUAL -1)
      fail("the build with a back-arrow did not fail with the layer check's message:\n${output}")
    endif()
    # The check stops the build before the compiler sees the file.
    file(GLOB_RECURSE objects ${WORK_DIR}/build/*ground.cpp.o)
    if(objects)
      fail("ground.cpp was compiled although the check failed: ${objects}")
    endif()
  endif()

else()
  fail("no such case")
endif()
