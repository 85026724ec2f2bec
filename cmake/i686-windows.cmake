# Cross toolchain for this project.
#
# Two targets, both 32-bit x86 Windows:
#  - the gauge modules: clang for i686-pc-windows-msvc, freestanding (no C runtime, no imports),
#    linked by lld-link, resources by llvm-rc; used by cmake/gauge.cmake;
#  - the Win32 programs (panelhost, the bitmap painters): MinGW-w64 g++, CMake's own compiler,
#    run under Wine on this machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(GAUGE_CXX NAMES clang++ REQUIRED)
find_program(GAUGE_LINK NAMES lld-link REQUIRED)
find_program(GAUGE_RC NAMES llvm-rc REQUIRED)
