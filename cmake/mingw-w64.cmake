# Cross build for 64-bit Windows with mingw-w64; the results run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CB5_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: the win32 one lacks std::mutex and std::thread with this GCC.
set(CMAKE_C_COMPILER ${CB5_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CB5_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CB5_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${CB5_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in: Wine finds no mingw runtime DLLs (a run would exit with code 53).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine's 64-bit loader: the `wine` wrapper comes from another package.
find_program(CB5_WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine /usr/lib/wine64 NO_CMAKE_FIND_ROOT_PATH)
if(CB5_WINE_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CB5_WINE_LOADER})
endif()
# Test lists are read when ctest runs, inside the Wine session that tools/test-windows.sh sets up.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Closes every link line: the static libgpg-error needs Winsock, wherever it lands in the line.
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_LIBRARIES
    "-lws2_32 -lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32")
endforeach()
