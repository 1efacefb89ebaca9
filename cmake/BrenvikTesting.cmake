include(GoogleTest)
find_package(GTest REQUIRED)

# brenvik_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LINUX_ONLY_CASES pattern...]
#                  [WINDOWS_SCREEN_CASES pattern...])
# One executable per area; every test case becomes its own CTest entry so the
# suite runs in parallel, each case in a fresh process. LINUX_ONLY_CASES are
# googletest patterns of cases that are not registered in the Windows build;
# the caller says beside them why they cannot run there. WINDOWS_SCREEN_CASES
# run in the Windows build on Qt's windows platform plugin, on an Xvfb display
# of their own (tools/windows/wine-run), instead of offscreen; their CTest
# names end in ".windows_screen".
function(brenvik_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LINUX_ONLY_CASES;WINDOWS_SCREEN_CASES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(environment "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;BRENVIK_BUILD_DIR=${CMAKE_BINARY_DIR};BRENVIK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(WIN32)
    # tools/windows/wine-run hands QT_* variables on to the program under Wine.
    list(APPEND environment "QT_QPA_FONTDIR=${BRENVIK_WINDOWS_TEST_FONT_DIR}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE brenvik_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(filter_args)
  if(WIN32 AND (ARG_LINUX_ONLY_CASES OR ARG_WINDOWS_SCREEN_CASES))
    set(not_offscreen ${ARG_LINUX_ONLY_CASES} ${ARG_WINDOWS_SCREEN_CASES})
    list(JOIN not_offscreen ":" excluded)
    set(filter_args TEST_FILTER "-${excluded}")
  endif()
  gtest_discover_tests(${name}
    ${filter_args}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${environment}")
  if(WIN32 AND ARG_WINDOWS_SCREEN_CASES)
    set(screen_environment "${environment}")
    list(FILTER screen_environment EXCLUDE REGEX "^QT_QPA_")
    list(APPEND screen_environment "QT_QPA_PLATFORM=windows" "BRENVIK_WINE_XVFB=${BRENVIK_WINDOWS_TEST_SCREEN}")
    list(JOIN ARG_WINDOWS_SCREEN_CASES ":" on_screen)
    gtest_discover_tests(${name}
      TEST_FILTER "${on_screen}"
      TEST_SUFFIX .windows_screen
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      DISCOVERY_TIMEOUT 60
      PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${screen_environment}")
  endif()
endfunction()
