# Windows build settings. With the mingw-w64 cross toolchain the programs run
# under Wine through tools/windows/wine-run, which finds the DLLs of the
# dependency prefix and of the MinGW runtime on WINEPATH.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

# The MinGW runtime (libstdc++, libgcc_s, libwinpthread) stays in DLLs: the Qt
# DLLs of the prefix already import them, and one copy of the C++ runtime per
# process keeps exceptions and allocations consistent across DLLs.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_libstdcxx_dir ${_libstdcxx} DIRECTORY)
get_filename_component(_winpthread_dir ${_winpthread} DIRECTORY)
get_filename_component(_winpthread_dir ${_winpthread_dir} REALPATH)
set(BRENVIK_WINDOWS_DLL_DIRS ${BRENVIK_WINDOWS_PREFIX}/bin ${_libstdcxx_dir} ${_winpthread_dir})

# mingw-w64's opt-in for the POSIX reentrant time functions (localtime_r).
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)

set(BRENVIK_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "Wine prefix for the programs this build runs")

# Only the wrapper takes these arguments; another emulator is used as given.
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _emulator)
get_filename_component(_emulator_name ${_emulator} NAME)
if(_emulator_name STREQUAL "wine-run")
  get_filename_component(_emulator ${_emulator} REALPATH)
  set(_emulator_args --wineprefix ${BRENVIK_WINEPREFIX})
  foreach(dir ${BRENVIK_WINDOWS_DLL_DIRS})
    list(APPEND _emulator_args --dll-dir ${dir})
  endforeach()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_emulator} ${_emulator_args} --)
endif()

# The offscreen platform plugin on Windows finds fonts only through this folder.
set(BRENVIK_WINDOWS_TEST_FONT_DIR "Z:/usr/share/fonts/truetype/dejavu"
    CACHE STRING "Font folder for the offscreen platform plugin in tests under Wine")
