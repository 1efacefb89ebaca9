include(GoogleTest)
find_package(GTest REQUIRED)

# The environment of every test case (also for tests added with add_test).
set(BRENVIK_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;BRENVIK_BUILD_DIR=${CMAKE_BINARY_DIR};BRENVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
if(WIN32)
  # tools/windows/wine-run hands QT_* variables on to the program under Wine.
  list(APPEND BRENVIK_TEST_ENVIRONMENT "QT_QPA_FONTDIR=${BRENVIK_WINDOWS_TEST_FONT_DIR}")
endif()

# How the test code itself is compiled. Brenvik's own libraries keep the
# build type's flags (the ci preset tests them at -O2); the test files, which
# are mostly googletest, Qt and nlohmann/json templates, are compiled at -O1
# with line tables only (-g1: enough for a sanitizer's or debugger's
# backtrace), which halves their compile time, by far the largest part of
# each build. GCC 12 reports inlined std::string concatenations as out of
# bounds or overlapping (its bugs 105329 and 105651, and at -O1 more of them
# than at -O2): those three warnings are off for the test code.
set(BRENVIK_TEST_COMPILE_OPTIONS
  $<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND BRENVIK_TEST_COMPILE_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
endif()

# Sets ENVIRONMENT (and further single-word properties) on the cases a
# gtest_discover_tests call names in the variable LIST, through a script
# that CTest reads after they are defined.
function(brenvik_set_discovered_environment script_name list environment)
  set(environment_script "${CMAKE_CURRENT_BINARY_DIR}/${script_name}_environment.cmake")
  list(JOIN ARGN " " more_properties)
  file(WRITE "${environment_script}"
    "if(${list})\n"
    "  set_tests_properties(\${${list}} PROPERTIES ENVIRONMENT [==[${environment}]==] ${more_properties})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_script}")
endfunction()

# brenvik_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LINUX_ONLY_CASES pattern...]
#                  [WINDOWS_SCREEN_CASES pattern...])
# One executable per area; every test case becomes its own CTest entry so the
# suite runs in parallel, each case in a fresh process. LINUX_ONLY_CASES are
# googletest patterns of cases that are not registered in the Windows build;
# the caller says beside them why they cannot run there. WINDOWS_SCREEN_CASES
# are registered once more in the Windows build (also when they are
# LINUX_ONLY_CASES offscreen), to run on Qt's windows platform plugin, on the
# Wine prefix's Xvfb display (tools/windows/wine-run), one at a time; their
# CTest names end in ".windows_screen".
function(brenvik_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LINUX_ONLY_CASES;WINDOWS_SCREEN_CASES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(environment "${BRENVIK_TEST_ENVIRONMENT}")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE brenvik_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${BRENVIK_TEST_COMPILE_OPTIONS})
  if(TARGET brenvik_test_pch)
    target_precompile_headers(${name} REUSE_FROM brenvik_test_pch)
  endif()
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
  brenvik_set_discovered_environment(${name} ${name}_TESTS "${environment}")
  if(WIN32 AND ARG_WINDOWS_SCREEN_CASES)
    set(screen_environment "${environment}")
    list(FILTER screen_environment EXCLUDE REGEX "^QT_QPA_")
    list(APPEND screen_environment "QT_QPA_PLATFORM=windows")
    list(JOIN ARG_WINDOWS_SCREEN_CASES ":" on_screen)
    gtest_discover_tests(${name}
      TEST_FILTER "${on_screen}"
      TEST_SUFFIX .windows_screen
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 60
      TEST_LIST ${name}_SCREEN_TESTS
      PROPERTIES
        TIMEOUT ${ARG_TIMEOUT})
    # One at a time: they share the prefix's display, its pointer and focus.
    brenvik_set_discovered_environment(${name}_screen ${name}_SCREEN_TESTS "${screen_environment}"
      RESOURCE_LOCK brenvik_wine_display)
  endif()
endfunction()
