# Cross build for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64). The -posix compilers are named directly: the
# default alternatives use the win32 thread model, which has no std::thread
# or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VLN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VLN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VLN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VLN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VLN_MINGW_TRIPLE})
# Build tools (ccache, code generators) come from the host; libraries and
# headers only from the MinGW tree.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest run the test programs under Wine (scripts/wine-test sets up the
# private prefix they need).
find_program(VLN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(VLN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VLN_WINE64})
endif()
