# Cross-compiling for 64-bit Windows with MinGW-w64 on Debian. The posix variant of the
# compiler: the default (win32 threads) has no std::thread or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)
set(CMAKE_AR ${mingw_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triple}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${mingw_triple}-strip CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${mingw_triple}-objdump CACHE FILEPATH "")

# Libraries and headers for the target only: MinGW's own, and those the build made for it
# (STITCHLINE_WINDOWS_DEPS, the prefix scripts/windows_deps.sh installs into).
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
if(DEFINED ENV{STITCHLINE_WINDOWS_DEPS})
  set(STITCHLINE_WINDOWS_DEPS "$ENV{STITCHLINE_WINDOWS_DEPS}" CACHE PATH "")
endif()
if(STITCHLINE_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${STITCHLINE_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
