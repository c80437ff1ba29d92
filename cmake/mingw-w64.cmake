# Cross-compiles the Windows x86-64 program on Debian with MinGW-w64:
#   cmake -S . -B build/windows --toolchain cmake/mingw-w64.cmake   (or: cmake --preset windows)
#
# The -posix variant of the compiler is the one with std::thread, std::jthread and the other
# threading headers; the win32-thread variant has none of them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(tavrin_mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tavrin_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tavrin_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${tavrin_mingw_triplet}-windres)
set(CMAKE_AR ${tavrin_mingw_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${tavrin_mingw_triplet}-ranlib CACHE FILEPATH "")

# Libraries and CMake packages come from the MinGW tree only, never from the build machine's
# /usr; the programs run during the build (windres, the host's tools) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${tavrin_mingw_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: libgcc, libstdc++ and winpthread are linked in, so the program
# needs no MinGW DLL beside it. zlib comes from libz-mingw-w64-dev and is linked in too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)
