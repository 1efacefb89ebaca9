# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix threads),
# against the dependency prefix tools/windows/build-deps makes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRENVIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRENVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRENVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRENVIK_MINGW_TRIPLE}-windres)
set(CMAKE_AR /usr/bin/${BRENVIK_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${BRENVIK_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# The prefix is pinned at the first configure: "current" may move on when the
# dependencies are rebuilt, a configured tree keeps the folder it was made with.
if(DEFINED ENV{BRENVIK_CACHE})
  set(_brenvik_cache $ENV{BRENVIK_CACHE})
else()
  set(_brenvik_cache /var/cache/brenvik)
endif()
if(NOT BRENVIK_WINDOWS_PREFIX)
  file(REAL_PATH ${_brenvik_cache}/windows-deps/current _brenvik_prefix)
  set(BRENVIK_WINDOWS_PREFIX ${_brenvik_prefix} CACHE PATH "mingw-w64 dependency prefix (tools/windows/build-deps)")
endif()
if(NOT EXISTS ${BRENVIK_WINDOWS_PREFIX}/.complete)
  message(FATAL_ERROR "No complete Windows dependency prefix at ${BRENVIK_WINDOWS_PREFIX}; run tools/windows/build-deps")
endif()
# The tests' own prefix (OpenSSL for the HTTPS test server, never linked into
# brenvik.exe), from tools/windows/build-test-deps; pinned the same way, and
# required by tests/CMakeLists.txt only when the tests are built.
if(NOT BRENVIK_WINDOWS_TEST_PREFIX AND EXISTS ${_brenvik_cache}/windows-test-deps/current/.complete)
  file(REAL_PATH ${_brenvik_cache}/windows-test-deps/current _brenvik_test_prefix)
  set(BRENVIK_WINDOWS_TEST_PREFIX ${_brenvik_test_prefix} CACHE PATH
      "mingw-w64 prefix of the tests' own dependencies (tools/windows/build-test-deps)")
endif()
# try_compile projects see the prefixes too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRENVIK_WINDOWS_PREFIX BRENVIK_WINDOWS_TEST_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${BRENVIK_MINGW_TRIPLE} ${BRENVIK_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${BRENVIK_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${BRENVIK_WINDOWS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows programs run under Wine: build-time helpers, test discovery, tests.
# cmake/BrenvikWindows.cmake adds the wrapper's per-build arguments.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/windows/wine-run CACHE FILEPATH
      "Runs a Windows program on this host")
endif()
