# The Windows build: the portable base sources, the Windows platform layer,
# the program runner and the settings store with their Windows tests,
# cross-compiled with MinGW-w64 and run under Wine by scripts/wine-test.
# OpenSSL has no MinGW build on this machine, so the OpenSSL-backed units
# (crypto, token sealing for Linux) stay out. fmt and nlohmann/json are
# header-only libraries: the portable code gets them from the host's
# headers through a folder that holds only those two (never the host's
# whole /usr/include, whose C headers are glibc's).

# Static programs need no MinGW DLLs beside them, under Wine or on a
# player's machine.
add_link_options(-static)
# MinGW GCC 12 in C++23 mode emits std::type_info::operator== as an inline
# function in every object that compares types (std::any does), while the
# static libstdc++ also defines it out of line, so the link sees it twice
# (GCC bug 110572, fixed in later releases). Both copies do the same
# comparison. The native build links the same sources without this flag
# and still catches real duplicate definitions of ours.
add_link_options(-Wl,--allow-multiple-definition)

# Test programs and the child they start share one folder: the tests find
# the child beside themselves.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(VLN_SRC ${CMAKE_SOURCE_DIR}/src)

set(VLN_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VLN_HOST_HEADERS})
foreach(lib fmt nlohmann)
  if(NOT EXISTS ${VLN_HOST_HEADERS}/${lib})
    file(CREATE_LINK /usr/include/${lib} ${VLN_HOST_HEADERS}/${lib} SYMBOLIC)
  endif()
endforeach()

add_library(vln_base STATIC
  ${VLN_SRC}/base/error.cc
  ${VLN_SRC}/base/timer.cc
  ${VLN_SRC}/base/context.cc
  ${VLN_SRC}/base/clock.cc
  ${VLN_SRC}/base/log.cc
  ${VLN_SRC}/base/json.cc
  ${VLN_SRC}/base/timefmt.cc
  ${VLN_SRC}/base/encoding.cc
  ${VLN_SRC}/base/files.cc
  ${VLN_SRC}/base/quote.cc
  ${VLN_SRC}/base/exec.cc
  ${VLN_SRC}/base/tasks.cc
)
target_include_directories(vln_base PUBLIC ${VLN_SRC})
target_include_directories(vln_base SYSTEM PUBLIC ${VLN_HOST_HEADERS})
target_compile_definitions(vln_base PUBLIC FMT_HEADER_ONLY)

file(GLOB VLN_WINDOWS_SOURCES CONFIGURE_DEPENDS ${VLN_SRC}/platform/windows/*.cc)
file(GLOB VLN_WINDOWS_TESTS CONFIGURE_DEPENDS ${VLN_SRC}/platform/windows/*_test.cc)
list(REMOVE_ITEM VLN_WINDOWS_SOURCES ${VLN_WINDOWS_TESTS} ${VLN_SRC}/platform/windows/testchild.cc)

add_library(vln_platform STATIC
  ${VLN_SRC}/platform/cmdline.cc
  ${VLN_SRC}/platform/filetrace.cc
  ${VLN_WINDOWS_SOURCES}
)
target_include_directories(vln_platform PUBLIC ${VLN_SRC})
# Windows 10 is the oldest system we run on; it also exposes TokenElevation
# and the known-folder calls without further defines.
target_compile_definitions(vln_platform PUBLIC
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(vln_platform PUBLIC vln_base crypt32 shell32 ole32 uuid advapi32 bcrypt iphlpapi ws2_32)
# The base sources create files and start programs through the platform.
target_link_libraries(vln_base PUBLIC vln_platform)

# Settings store and build settings.
set(VLN_VERSION "0.1.1")
set(VLN_CHANNEL "stable")
set(VLN_DEFAULT_SERVER "https://api.zeravelmora.vn" CACHE STRING "Community server the client talks to by default")
set(VLN_PLATFORM_TAG "windows-amd64")
configure_file(${VLN_SRC}/config/buildinfo.h.in ${CMAKE_BINARY_DIR}/generated/config/buildinfo.h @ONLY)
add_library(vln_config STATIC ${VLN_SRC}/config/config.cc)
target_include_directories(vln_config PUBLIC ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(vln_config PUBLIC vln_base vln_platform)

# The game unit's Windows side: folder detection through the registry,
# the compatibility layers, the process snapshot, and the parts that need
# no OpenSSL (the fingerprint and patching are verified on Linux).
add_library(vln_game STATIC
  ${VLN_SRC}/game/install.cc
  ${VLN_SRC}/game/checks.cc
  ${VLN_SRC}/game/windows.cc
)
target_link_libraries(vln_game PUBLIC vln_base vln_platform)

# The peer probe monitor over Winsock (the UDP socket in the platform
# layer); its tests are the native ones, run here against the Windows
# socket.
add_library(vln_probe STATIC
  ${VLN_SRC}/probe/addr.cc
  ${VLN_SRC}/probe/wire.cc
  ${VLN_SRC}/probe/grade.cc
  ${VLN_SRC}/probe/monitor.cc
)
target_link_libraries(vln_probe PUBLIC vln_base vln_platform)

# The ping box over the game and the typing of ping lines into its chat.
file(GLOB VLN_INGAME_WINDOWS_SOURCES CONFIGURE_DEPENDS ${VLN_SRC}/ingame/windows/*.cc)
list(FILTER VLN_INGAME_WINDOWS_SOURCES EXCLUDE REGEX "_test\\.cc$|/testgame\\.cc$")
add_library(vln_ingame STATIC ${VLN_SRC}/ingame/ascii.cc ${VLN_SRC}/ingame/remote.cc ${VLN_INGAME_WINDOWS_SOURCES})
target_link_libraries(vln_ingame PUBLIC vln_base vln_platform user32 gdi32)

# GoogleTest from the Debian source package; the project's warning flags do
# not apply to code that is not ours.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  get_target_property(opts ${t} COMPILE_OPTIONS)
  if(opts)
    list(REMOVE_ITEM opts -Werror)
    set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "${opts}")
  endif()
endforeach()

# The child program that the tests start; -municode gives it wmain, so its
# arguments arrive as the C runtime splits the UTF-16 command line.
add_executable(vln_testchild ${VLN_SRC}/platform/windows/testchild.cc)
target_link_libraries(vln_testchild PRIVATE vln_platform)
target_link_options(vln_testchild PRIVATE -municode)

# One test program, so that Wine starts once for all the Windows tests.
# Portable units with behaviour of their own on Windows keep their Windows
# tests beside them as *_windows_test.cc.
file(GLOB_RECURSE VLN_PORTABLE_WINDOWS_TESTS CONFIGURE_DEPENDS ${VLN_SRC}/*_windows_test.cc)
add_executable(windows_tests
  ${VLN_SRC}/platform/cmdline_test.cc
  ${VLN_SRC}/platform/udp_test.cc
  ${VLN_SRC}/probe/addr_test.cc
  ${VLN_SRC}/probe/wire_test.cc
  ${VLN_SRC}/probe/grade_test.cc
  ${VLN_SRC}/probe/monitor_test.cc
  ${VLN_WINDOWS_TESTS}
  ${VLN_PORTABLE_WINDOWS_TESTS}
  ${VLN_SRC}/ingame/ascii_test.cc
)
target_link_libraries(windows_tests PRIVATE vln_config vln_game vln_probe vln_ingame vln_platform GTest::gtest GTest::gmock GTest::gtest_main)
add_dependencies(windows_tests vln_testchild)
add_test(NAME windows_tests COMMAND windows_tests --gtest_color=no)
set_tests_properties(windows_tests PROPERTIES
  LABELS windows
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
