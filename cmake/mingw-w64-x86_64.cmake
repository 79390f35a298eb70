# Cross-builds the Windows program with Debian's MinGW-w64 (the -posix
# compilers, which have std::thread). Use:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# With Wine at hand the tests run under it; without, the program is built alone.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QDXTOP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QDXTOP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QDXTOP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QDXTOP_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QDXTOP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Runs the .exe on this machine (tests, try_run). Debian's wine64 keeps its
# launcher off PATH.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  foreach(candidate /usr/lib/wine/wine64 /usr/bin/wine64 /usr/bin/wine)
    if(EXISTS ${candidate})
      set(CMAKE_CROSSCOMPILING_EMULATOR ${candidate})
      break()
    endif()
  endforeach()
endif()
