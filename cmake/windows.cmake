# The Windows build: the whole portable core (base, platform, protocol,
# config, api, update, uibundle, game, vpn, lobby, probe, ingame, app, the
# page bridge) over the Windows platform layer, with the tests of those
# units, cross-compiled with MinGW-w64 and run under Wine by
# scripts/wine-test. OpenSSL, curl, libzip and libssh are static MinGW
# builds of Debian's sources (scripts/mingw-deps), zlib is Debian's
# libz-mingw-w64-dev. fmt, nlohmann/json and Boost (Asio, Beast) are
# header-only libraries: the portable code gets them from the host's
# headers through a folder that holds only those (never the host's whole
# /usr/include, whose C headers are glibc's).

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

include(${CMAKE_SOURCE_DIR}/cmake/windows-libs.cmake)
vln_header_only_dir(VLN_HOST_HEADERS fmt nlohmann boost)
# The compiled libraries: the static builds of scripts/mingw-deps and zlib
# from Debian's MinGW package, or those of VLN_LIBRARY_PREFIX.
if(VLN_LIBRARY_PREFIX)
  set(VLN_MINGW_DEPS ${VLN_LIBRARY_PREFIX})
  set(VLN_ZLIB ${VLN_LIBRARY_PREFIX}/lib/libz.a)
  foreach(f lib/libcrypto.a lib/libssl.a lib/libcurl.a lib/libzip.a lib/libssh.a lib/libz.a)
    if(NOT EXISTS ${VLN_LIBRARY_PREFIX}/${f})
      message(FATAL_ERROR "VLN_LIBRARY_PREFIX: no ${f} in ${VLN_LIBRARY_PREFIX} (docs/windows.md lists the packages)")
    endif()
  endforeach()
  # A prefix's static libraries were built with whatever optional back ends
  # its packager chose (curl with HTTP/2, brotli, zstd, IDN ...); their
  # pkg-config files name what each needs besides itself.
  find_package(PkgConfig REQUIRED)
  foreach(pc libcrypto libssl libcurl libzip libssh)
    string(TOUPPER ${pc} up)
    pkg_check_modules(VLN_PC_${up} REQUIRED ${pc})
  endforeach()
  # vln_static_needs(OUT PC SELF...): what the pkg-config module PC links
  # statically besides the libraries SELF (which come as the targets below),
  # as link items.
  function(vln_static_needs out pc)
    set(items "")
    foreach(item ${VLN_PC_${pc}_STATIC_LDFLAGS})
      set(keep TRUE)
      foreach(self ${ARGN})
        if(item STREQUAL "-l${self}" OR item MATCHES "/lib${self}\\.a$")
          set(keep FALSE)
        endif()
      endforeach()
      if(keep)
        list(APPEND items ${item})
      endif()
    endforeach()
    set(${out} "${items}" PARENT_SCOPE)
  endfunction()
  vln_static_needs(VLN_CRYPTO_NEEDS LIBCRYPTO crypto)
  vln_static_needs(VLN_CURL_NEEDS LIBCURL curl ssl crypto)
  vln_static_needs(VLN_ZIP_NEEDS LIBZIP zip)
  vln_static_needs(VLN_SSH_NEEDS LIBSSH ssh ssl crypto)
else()
  # The static libraries of scripts/mingw-deps, found by its key unless given.
  set(VLN_MINGW_DEPS "" CACHE PATH "Folder of the static MinGW libraries (scripts/mingw-deps prints it)")
  if(NOT VLN_MINGW_DEPS)
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/mingw-deps --key
      OUTPUT_VARIABLE VLN_MINGW_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  endif()
  if(NOT EXISTS "${VLN_MINGW_DEPS}/.done")
    message(FATAL_ERROR "The Windows libraries are not built (${VLN_MINGW_DEPS}): run scripts/mingw-deps")
  endif()
  set(VLN_ZLIB /usr/${VLN_MINGW_TRIPLE}/lib/libz.a)
  set(VLN_CRYPTO_NEEDS "")
  set(VLN_CURL_NEEDS "")
  set(VLN_ZIP_NEEDS "")
  set(VLN_SSH_NEEDS "")
endif()
# vln_import(NAME FILE DEFINES LIBS): an imported static library of that
# folder with the definitions its users compile with and what it links.
function(vln_import name file defines libs)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${file}
    INTERFACE_INCLUDE_DIRECTORIES ${VLN_MINGW_DEPS}/include
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${VLN_MINGW_DEPS}/include
    INTERFACE_COMPILE_DEFINITIONS "${defines}"
    INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()
vln_import(vln_openssl_crypto ${VLN_MINGW_DEPS}/lib/libcrypto.a "" "ws2_32;crypt32;advapi32;user32;bcrypt;${VLN_CRYPTO_NEEDS}")
vln_import(vln_openssl ${VLN_MINGW_DEPS}/lib/libssl.a "" "vln_openssl_crypto")
vln_import(vln_curl ${VLN_MINGW_DEPS}/lib/libcurl.a "CURL_STATICLIB"
  "vln_openssl;${VLN_CURL_NEEDS};${VLN_ZLIB};ws2_32;crypt32;bcrypt;advapi32")
vln_import(vln_libzip ${VLN_MINGW_DEPS}/lib/libzip.a "ZIP_STATIC" "${VLN_ZIP_NEEDS};${VLN_ZLIB};bcrypt;advapi32")
vln_import(vln_libssh ${VLN_MINGW_DEPS}/lib/libssh.a "LIBSSH_STATIC" "vln_openssl;${VLN_SSH_NEEDS};ws2_32;iphlpapi")

add_library(vln_base STATIC
  ${VLN_SRC}/base/crypto.cc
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
target_link_libraries(vln_base PUBLIC vln_openssl_crypto)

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

# Wire records shared with the server.
add_library(vln_protocol STATIC ${VLN_SRC}/protocol/records.cc ${VLN_SRC}/protocol/version.cc ${VLN_SRC}/protocol/nebulacfg.cc)
target_link_libraries(vln_protocol PUBLIC vln_base)

# HTTP over libcurl with OpenSSL (REST client, downloads) and the realtime
# WebSocket over Beast.
add_library(vln_api STATIC ${VLN_SRC}/api/http.cc ${VLN_SRC}/api/client.cc ${VLN_SRC}/api/realtime.cc)
target_link_libraries(vln_api PUBLIC vln_base vln_protocol vln_config vln_curl vln_openssl mswsock)

# Verified download and program update staging.
add_library(vln_update STATIC ${VLN_SRC}/update/download.cc ${VLN_SRC}/update/updater.cc)
target_link_libraries(vln_update PUBLIC vln_api vln_base vln_platform)

# UI bundles, signed with the key of cmake/uikey.cmake.
set(VLN_GENERATED ${CMAKE_BINARY_DIR}/generated)
include(${CMAKE_SOURCE_DIR}/cmake/uikey.cmake)
add_library(vln_uibundle STATIC ${VLN_SRC}/uibundle/archive.cc ${VLN_SRC}/uibundle/pack.cc ${VLN_SRC}/uibundle/store.cc)
target_include_directories(vln_uibundle PUBLIC ${VLN_GENERATED})
target_link_libraries(vln_uibundle PUBLIC vln_base vln_protocol vln_libzip)

# The game on disk: folder detection through the registry, the
# compatibility layers, the process snapshot, the fingerprint and patching.
add_library(vln_game STATIC
  ${VLN_SRC}/game/install.cc
  ${VLN_SRC}/game/fingerprint.cc
  ${VLN_SRC}/game/checks.cc
  ${VLN_SRC}/game/patch.cc
  ${VLN_SRC}/game/windows.cc
)
target_link_libraries(vln_game PUBLIC vln_base vln_protocol vln_update vln_platform)

# Virtual LAN providers (the overlay's SSH admin through libssh).
file(GLOB VLN_VPN_SOURCES CONFIGURE_DEPENDS ${VLN_SRC}/vpn/*.cc ${VLN_SRC}/vpn/nebula/*.cc ${VLN_SRC}/vpn/softether/*.cc)
list(FILTER VLN_VPN_SOURCES EXCLUDE REGEX "_test\\.cc$|_fuzz\\.cc$")
# The Wintun library (amd64, 0.14.1, from wintun.net) that Prepare puts
# beside the program for the engine's adapter. Debian does not package it,
# so a release build is given the file; without it the client carries none
# and Prepare says so. The test build is given a stand-in (scripts/wine-test).
set(VLN_WINTUN_DLL "" CACHE FILEPATH "wintun.dll (amd64) for the client to carry")
if(VLN_WINTUN_DLL)
  if(NOT EXISTS "${VLN_WINTUN_DLL}")
    message(FATAL_ERROR "VLN_WINTUN_DLL: no file ${VLN_WINTUN_DLL}")
  endif()
  set(VLN_WINTUN_CARRIED 1)
else()
  set(VLN_WINTUN_CARRIED 0)
endif()
set(VLN_WINTUN_CC ${CMAKE_BINARY_DIR}/generated/wintun_library.cc)
configure_file(${VLN_SRC}/vpn/nebula/wintun_library.cc.in ${VLN_WINTUN_CC} @ONLY)
if(VLN_WINTUN_DLL)
  # .incbin reads the file at assembly time; a new file rebuilds the object.
  set_source_files_properties(${VLN_WINTUN_CC} PROPERTIES OBJECT_DEPENDS "${VLN_WINTUN_DLL}")
endif()
add_library(vln_vpn STATIC ${VLN_VPN_SOURCES} ${VLN_WINTUN_CC})
target_link_libraries(vln_vpn PUBLIC vln_base vln_protocol vln_platform PRIVATE vln_libssh mswsock)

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

# The lobby helper's launch and message forwarding. The Windows client
# finds the 32-bit helper beside its program file.
add_library(vln_lobby STATIC
  ${VLN_SRC}/lobby/helper_path.cc ${VLN_SRC}/lobby/launch.cc ${VLN_SRC}/lobby/forwarder.cc ${VLN_SRC}/lobby/failure.cc
  ${VLN_SRC}/lobby/no_helper.cc)
target_link_libraries(vln_lobby PUBLIC vln_base vln_config vln_platform vln_game)

# The application object and the bridge between the page and it.
file(GLOB VLN_APP_SOURCES CONFIGURE_DEPENDS ${VLN_SRC}/app/*.cc)
list(FILTER VLN_APP_SOURCES EXCLUDE REGEX "_test\\.cc$|_fuzz\\.cc$")
add_library(vln_app STATIC ${VLN_APP_SOURCES})
target_link_libraries(vln_app PUBLIC vln_probe vln_ingame vln_vpn vln_lobby vln_game vln_api vln_update vln_config
  vln_protocol vln_base vln_uibundle)
add_library(vln_shell STATIC ${VLN_SRC}/shell/bridge.cc)
target_link_libraries(vln_shell PUBLIC vln_app)

# The in-process HTTP(S) + WebSocket server of the tests.
add_library(vln_testserver STATIC ${CMAKE_SOURCE_DIR}/tests/testserver/testserver.cc ${CMAKE_SOURCE_DIR}/tests/testserver/tlscert.cc)
target_include_directories(vln_testserver PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(vln_testserver PUBLIC vln_base PRIVATE vln_openssl mswsock)

vln_googletest(ON)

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
target_link_libraries(windows_tests PRIVATE vln_config vln_game vln_probe vln_ingame vln_vpn vln_platform GTest::gtest GTest::gmock GTest::gtest_main)
if(VLN_WINTUN_DLL)
  target_compile_definitions(windows_tests PRIVATE "VLN_WINTUN_TEST_FILE=\"${VLN_WINTUN_DLL}\"")
endif()
add_dependencies(windows_tests vln_testchild)
add_test(NAME windows_tests COMMAND windows_tests --gtest_color=no)
set_tests_properties(windows_tests PROPERTIES
  LABELS windows
  ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")

# The portable units' own tests (the ones the native build runs), here
# against the Windows platform layer, Winsock, the Windows C runtime and
# the MinGW builds of the libraries. What only Linux has is left out by
# name in the tests themselves, each with its reason. nebulacfg_test reads
# YAML with yaml-cpp, which only the tests use; it stays native.
set(VLN_CORE_TESTS
  ${VLN_SRC}/base/clock_test.cc
  ${VLN_SRC}/base/context_test.cc
  ${VLN_SRC}/base/crypto_test.cc
  ${VLN_SRC}/base/encoding_test.cc
  ${VLN_SRC}/base/error_test.cc
  ${VLN_SRC}/base/json_test.cc
  ${VLN_SRC}/base/tasks_test.cc
  ${VLN_SRC}/protocol/records_test.cc
  ${VLN_SRC}/protocol/version_test.cc
  ${VLN_SRC}/update/download_test.cc
  ${VLN_SRC}/update/updater_test.cc
  ${VLN_SRC}/uibundle/archive_test.cc
  ${VLN_SRC}/uibundle/store_test.cc
)
# The network clients and their test server: a program of their own, so
# that the heavy Beast and curl test sources do not hold up the others.
set(VLN_NET_TESTS
  ${VLN_SRC}/api/client_test.cc
  ${VLN_SRC}/api/realtime_test.cc
  ${CMAKE_SOURCE_DIR}/tests/testserver/testserver_test.cc
)
# The test server's own tests instantiate more templates than a plain COFF
# object has sections for, and unoptimised still more than the assembler
# can write.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/testserver/testserver_test.cc PROPERTIES COMPILE_OPTIONS "-Wa,-mbig-obj;-O1")
foreach(prog core net)
  string(TOUPPER ${prog} upper)
  add_executable(${prog}_tests ${VLN_${upper}_TESTS})
  target_link_libraries(${prog}_tests PRIVATE vln_app vln_shell vln_testserver vln_libzip vln_curl vln_openssl
    GTest::gtest GTest::gmock GTest::gtest_main)
  # The updater's tests offer the child program as the client's new build.
  add_dependencies(${prog}_tests vln_testchild)
  add_test(NAME ${prog}_tests COMMAND ${prog}_tests --gtest_color=no)
  set_tests_properties(${prog}_tests PROPERTIES
    LABELS windows
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endforeach()

# The test bridge for Windows: the App and the embedded page over HTTP +
# WebSocket on 127.0.0.1, so that the page tests drive the Windows program
# in Chromium under Wine (tests/web/e2e-windows.test.js), with its settings
# and the DPAPI-protected token in the Wine prefix.
include(${CMAKE_SOURCE_DIR}/cmake/page.cmake)
vln_page_library(vln_page)
add_library(vln_testbridge STATIC ${VLN_SRC}/shell/testbridge/testbridge.cc)
target_link_libraries(vln_testbridge PUBLIC vln_shell vln_testserver)
add_executable(vln-testbridge ${VLN_SRC}/shell/testbridge/main.cc)
target_link_libraries(vln-testbridge PRIVATE vln_testbridge vln_page)
# The game unit's Wine side (Wine prefixes seen from Linux) is not called
# on Windows; App no longer names it there, and it is kept in the library
# so that nothing else that names it fails to link.
target_sources(vln_game PRIVATE ${VLN_SRC}/game/wine.cc)

# The stand-in WebView2 runtime for running the client program under Wine
# (tests/webview2/standin.cc, docs/windows.md): the runtime's
# EmbeddedBrowserWebView.dll with the two exports a runtime offers its
# loader, in a folder of its own; tests/webview2/install-standin puts it
# into the prefix where an Evergreen runtime keeps that file.
add_library(vln_webview2_standin SHARED ${CMAKE_SOURCE_DIR}/tests/webview2/standin.cc
  ${CMAKE_SOURCE_DIR}/tests/webview2/standin.def)
target_include_directories(vln_webview2_standin PRIVATE ${VLN_SRC})
target_link_libraries(vln_webview2_standin PRIVATE user32 gdi32 ole32 shell32 uuid)
set_target_properties(vln_webview2_standin PROPERTIES OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-standin
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webview2-standin)

# The tests of the units above the core, the files the native build runs,
# here over the Windows platform layer with the Windows stand-ins of the
# command-line tools (testing/faketool_windows.cc): app_tests.exe (App and
# the page bridge) and game_tests.exe (the game on disk, the lobby helper's
# launch, the virtual LAN providers), two programs so that the lighter one
# is not held up by App's test sources. What cannot exist on Windows (fork,
# network namespaces, Wine's own prefix) is skipped by name in the tests,
# each with its reason. The probe's tests are in windows_tests.
add_executable(vln_faketool ${VLN_SRC}/testing/faketool_windows.cc)
target_link_libraries(vln_faketool PRIVATE vln_platform)
target_link_options(vln_faketool PRIVATE -municode)
file(GLOB VLN_APP_TESTS CONFIGURE_DEPENDS ${VLN_SRC}/app/*_test.cc ${VLN_SRC}/shell/*_test.cc)
file(GLOB VLN_GAME_TESTS CONFIGURE_DEPENDS
  ${VLN_SRC}/game/*_test.cc
  ${VLN_SRC}/lobby/*_test.cc
  ${VLN_SRC}/vpn/*_test.cc ${VLN_SRC}/vpn/nebula/*_test.cc ${VLN_SRC}/vpn/softether/*_test.cc)
list(FILTER VLN_GAME_TESTS EXCLUDE REGEX "_windows_test\\.cc$|/lobby/wine_test\\.cc$")
foreach(prog app game)
  string(TOUPPER ${prog} upper)
  add_executable(${prog}_tests ${VLN_${upper}_TESTS})
  target_link_libraries(${prog}_tests PRIVATE vln_app vln_shell vln_testserver vln_libzip vln_curl vln_openssl
    GTest::gtest GTest::gmock GTest::gtest_main)
  add_dependencies(${prog}_tests vln_faketool vln_testchild)
  add_test(NAME ${prog}_tests COMMAND ${prog}_tests --gtest_color=no)
  set_tests_properties(${prog}_tests PROPERTIES
    LABELS windows
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endforeach()

# The client program: the same start-up as on Linux (src/main.cc) with the
# WebView2 window of src/shell/webview2, a windowed program (no console)
# whose resources carry its manifest, version record and icon.
enable_language(RC)
set(VLN_WV2 ${VLN_SRC}/shell/webview2)
# The icon is the page's emblem (pixel art) enlarged without smoothing, as
# the Linux package's icons are.
find_program(VLN_CONVERT NAMES convert magick)
if(NOT VLN_CONVERT)
  message(FATAL_ERROR "The program's icon is drawn with ImageMagick's convert (Debian: imagemagick; MSYS2: mingw-w64-ucrt-x86_64-imagemagick)")
endif()
set(VLN_ICON ${VLN_GENERATED}/zera-velmora.ico)
add_custom_command(OUTPUT ${VLN_ICON}
  COMMAND ${VLN_CONVERT} ${CMAKE_SOURCE_DIR}/web/img/emblem.png -filter point -define icon:auto-resize=256,64,48,32,16 ${VLN_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/web/img/emblem.png VERBATIM)
set(VLN_MANIFEST ${VLN_GENERATED}/zera-velmora.manifest)
configure_file(${VLN_WV2}/zera-velmora.manifest.in ${VLN_MANIFEST} @ONLY)
string(REPLACE "." "," VLN_VERSION_COMMAS "${VLN_VERSION}")
configure_file(${VLN_WV2}/resources.rc.in ${VLN_GENERATED}/resources.rc @ONLY)
set_source_files_properties(${VLN_GENERATED}/resources.rc PROPERTIES OBJECT_DEPENDS "${VLN_ICON};${VLN_MANIFEST}")
add_library(vln_wv2shell STATIC ${VLN_WV2}/window.cc ${VLN_WV2}/runtime.cc ${VLN_WV2}/system.cc)
target_link_libraries(vln_wv2shell PUBLIC vln_shell vln_config ole32 oleaut32 shlwapi shell32 user32 gdi32 uuid)
add_executable(zera-velmora WIN32 ${VLN_SRC}/main.cc ${VLN_GENERATED}/resources.rc)
target_link_libraries(zera-velmora PRIVATE vln_wv2shell vln_page vln_app vln_lobby)
# The runtime's discovery and the program file's resources are tested with
# the platform layer's tests; the program is built beside them.
target_link_libraries(windows_tests PRIVATE vln_wv2shell version)
add_dependencies(windows_tests zera-velmora)
