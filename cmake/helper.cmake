# The 32-bit Windows build: vln-lobby.exe (the lobby helper), the fake game
# its tests launch through DirectPlay, and the test program that drives
# both under Wine (scripts/wine-test). 32-bit because the game is: a lobby
# and the program it launches must share their bitness.

add_link_options(-static)
# The same GCC 12 duplicate of std::type_info::operator== as in the 64-bit
# build (see cmake/windows.cmake); error.h keeps its details in std::any.
add_link_options(-Wl,--allow-multiple-definition)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(VLN_SRC ${CMAKE_SOURCE_DIR}/src)
set(VLN_HELPER ${CMAKE_SOURCE_DIR}/helper)

# fmt and nlohmann/json are header-only (cmake/windows-libs.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/windows-libs.cmake)
vln_header_only_dir(VLN_HOST_HEADERS fmt nlohmann)

set(VLN_WINDOWS_DEFINES UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# The command layer (as in the native build) with the few base pieces it
# uses, and the Windows parts: DirectPlay over COM, the registry, processes.
add_library(vln_helper STATIC
  ${VLN_HELPER}/commands.cc
  ${VLN_HELPER}/dplay_common.cc
  ${VLN_HELPER}/event.cc
  ${VLN_HELPER}/flags.cc
  ${VLN_HELPER}/text.cc
  ${VLN_HELPER}/winsys.cc
  ${VLN_HELPER}/dplay/dplay.cc
  ${VLN_HELPER}/dplay/register.cc
  ${VLN_SRC}/base/error.cc
  ${VLN_SRC}/base/encoding.cc
  ${VLN_SRC}/platform/windows/winutil.cc
)
target_include_directories(vln_helper PUBLIC ${CMAKE_SOURCE_DIR} ${VLN_SRC})
target_include_directories(vln_helper SYSTEM PUBLIC ${VLN_HOST_HEADERS})
target_compile_definitions(vln_helper PUBLIC FMT_HEADER_ONLY ${VLN_WINDOWS_DEFINES})
target_link_libraries(vln_helper PUBLIC ole32 advapi32)

# The ping box and chat typing, for "vln-lobby overlay": the client on
# Linux runs them here, inside the game's Wine prefix.
add_library(vln_ingame STATIC
  ${VLN_SRC}/ingame/ascii.cc
  ${VLN_SRC}/ingame/remote.cc
  ${VLN_SRC}/ingame/windows/overlay.cc
  ${VLN_SRC}/ingame/windows/gamewindow.cc
  ${VLN_SRC}/ingame/windows/chat.cc
  ${VLN_SRC}/ingame/windows/serve.cc
  ${VLN_SRC}/base/json.cc
  ${VLN_SRC}/base/timefmt.cc
)
target_link_libraries(vln_ingame PUBLIC vln_helper user32 gdi32)

add_executable(vln-lobby ${VLN_HELPER}/main.cc)
target_link_libraries(vln-lobby PRIVATE vln_helper vln_ingame)
target_link_options(vln-lobby PRIVATE -municode -s)

# A stand-in for the game: a 32-bit GUI program that writes what its lobby
# handed it to a file and ends after a moment.
add_executable(vln_fakegame WIN32 ${VLN_HELPER}/fakegame.cc)
target_compile_definitions(vln_fakegame PRIVATE ${VLN_WINDOWS_DEFINES})
target_link_options(vln_fakegame PRIVATE -municode)
target_link_libraries(vln_fakegame PRIVATE shell32)

# A stand-in for the game in the ping box's tests from Linux: a window with
# a chat box, driven over its standard input (src/ingame/wine_test.cc).
add_executable(vln_testgame ${VLN_SRC}/ingame/windows/testgame.cc)
target_compile_definitions(vln_testgame PRIVATE ${VLN_WINDOWS_DEFINES})
target_link_options(vln_testgame PRIVATE -municode)
target_link_libraries(vln_testgame PRIVATE user32 gdi32)

vln_googletest(OFF)

# The helper's tests under Wine: they start vln-lobby.exe as a player's
# client does and read the registry back with reg.exe.
add_executable(helper_wine_tests
  ${VLN_HELPER}/wine_test.cc
  ${VLN_SRC}/platform/cmdline.cc
  ${VLN_SRC}/platform/windows/process.cc
)
target_link_libraries(helper_wine_tests PRIVATE vln_helper GTest::gtest GTest::gtest_main)
add_dependencies(helper_wine_tests vln-lobby vln_fakegame)
