# Cross build for 32-bit Windows (the lobby helper) with MinGW-w64 (Debian's
# g++-mingw-w64-i686). The -posix compilers are named directly: the
# default alternatives use the win32 thread model, which has no std::thread
# or std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VLN_MINGW_TRIPLE i686-w64-mingw32)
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

# 32-bit programs run under Wine's 32-bit loader (Debian's wine32:i386).
find_program(VLN_WINE32 NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(VLN_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VLN_WINE32})
endif()
