# The Windows build: the portable base sources, the Windows platform layer
# and their tests, cross-compiled with MinGW-w64 and run under Wine by
# scripts/wine-test. Only the standard library and Windows headers are used
# here: the Linux-side libraries (fmt, OpenSSL, nlohmann) have no MinGW
# builds on this machine.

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

add_library(vln_base STATIC
  ${VLN_SRC}/base/error.cc
  ${VLN_SRC}/base/timer.cc
  ${VLN_SRC}/base/context.cc
  ${VLN_SRC}/base/clock.cc
)
target_include_directories(vln_base PUBLIC ${VLN_SRC})

file(GLOB VLN_WINDOWS_SOURCES CONFIGURE_DEPENDS ${VLN_SRC}/platform/windows/*.cc)
file(GLOB VLN_WINDOWS_TESTS CONFIGURE_DEPENDS ${VLN_SRC}/platform/windows/*_test.cc)
list(REMOVE_ITEM VLN_WINDOWS_SOURCES ${VLN_WINDOWS_TESTS} ${VLN_SRC}/platform/windows/testchild.cc)

add_library(vln_platform STATIC
  ${VLN_SRC}/platform/cmdline.cc
  ${VLN_WINDOWS_SOURCES}
)
target_include_directories(vln_platform PUBLIC ${VLN_SRC})
# Windows 10 is the oldest system we run on; it also exposes TokenElevation
# and the known-folder calls without further defines.
target_compile_definitions(vln_platform PUBLIC
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_link_libraries(vln_platform PUBLIC vln_base crypt32 shell32 ole32 uuid advapi32)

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
add_executable(windows_tests
  ${VLN_SRC}/platform/cmdline_test.cc
  ${VLN_WINDOWS_TESTS}
)
target_link_libraries(windows_tests PRIVATE vln_platform GTest::gtest GTest::gmock GTest::gtest_main)
add_dependencies(windows_tests vln_testchild)
add_test(NAME windows_tests COMMAND windows_tests --gtest_color=no)
set_tests_properties(windows_tests PROPERTIES
  LABELS windows
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
