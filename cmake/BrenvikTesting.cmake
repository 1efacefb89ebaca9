include(GoogleTest)
find_package(GTest REQUIRED)

# brenvik_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LINUX_ONLY_CASES pattern...])
# One executable per area; every test case becomes its own CTest entry so the
# suite runs in parallel, each case in a fresh process. LINUX_ONLY_CASES are
# googletest patterns of cases that are not registered in the Windows build;
# the caller says beside them why they cannot run there.
# The environment of every test case (also for tests added with add_test).
set(BRENVIK_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;BRENVIK_BUILD_DIR=${CMAKE_BINARY_DIR};BRENVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
if(WIN32)
  # tools/windows/wine-run hands QT_* variables on to the program under Wine.
  list(APPEND BRENVIK_TEST_ENVIRONMENT "QT_QPA_FONTDIR=${BRENVIK_WINDOWS_TEST_FONT_DIR}")
endif()

function(brenvik_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LINUX_ONLY_CASES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(environment "${BRENVIK_TEST_ENVIRONMENT}")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE brenvik_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(filter_args)
  if(WIN32 AND ARG_LINUX_ONLY_CASES)
    list(JOIN ARG_LINUX_ONLY_CASES ":" excluded)
    set(filter_args TEST_FILTER "-${excluded}")
  endif()
  gtest_discover_tests(${name}
    ${filter_args}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT})
  # gtest_discover_tests flattens its PROPERTIES into single words, so a
  # list value such as ENVIRONMENT would keep only its first entry. The
  # environment is set instead by a script CTest reads after the discovered
  # cases are defined (the discovery script names them in ${name}_TESTS).
  set(environment_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  file(WRITE "${environment_script}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_script}")
endfunction()
