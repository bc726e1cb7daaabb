# Where the Windows trees (cmake/windows.cmake, cmake/helper.cmake) take
# the header-only libraries and GoogleTest from.
#
# The cross build (the reference, run by scripts/wine-test): the host's
# /usr/include through a folder that holds only the libraries named (never
# the host's whole /usr/include, whose C headers are glibc's), and
# GoogleTest's sources from Debian's /usr/src/googletest. A build on
# Windows instead names one MinGW prefix that holds every library with its
# headers, pkg-config files and GoogleTest's CMake package: MSYS2's /ucrt64
# for the client, /mingw32 for the 32-bit helper (docs/windows.md).
set(VLN_LIBRARY_PREFIX "" CACHE PATH "A MinGW prefix with every library, its headers and pkg-config files (MSYS2's /ucrt64)")
if(VLN_LIBRARY_PREFIX)
  # A cross build confines find_package to its root paths; the prefix is
  # one of them then (a build on Windows has none).
  list(APPEND CMAKE_FIND_ROOT_PATH ${VLN_LIBRARY_PREFIX})
endif()

# vln_header_only_dir(OUT LIB...): a folder to add as a system include
# folder that holds the header-only libraries LIB.
function(vln_header_only_dir out)
  if(VLN_LIBRARY_PREFIX)
    set(dir ${VLN_LIBRARY_PREFIX}/include)
    foreach(lib ${ARGN})
      if(NOT EXISTS ${dir}/${lib})
        message(FATAL_ERROR "VLN_LIBRARY_PREFIX: no ${lib} headers in ${dir} (docs/windows.md lists the packages)")
      endif()
    endforeach()
  else()
    set(dir ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${dir})
    foreach(lib ${ARGN})
      if(NOT EXISTS ${dir}/${lib})
        file(CREATE_LINK /usr/include/${lib} ${dir}/${lib} SYMBOLIC)
      endif()
    endforeach()
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# vln_googletest(GMOCK): the targets GTest::gtest, GTest::gtest_main (and
# GTest::gmock when GMOCK is ON); the project's warning flags do not apply
# to code that is not ours.
macro(vln_googletest gmock)
  if(VLN_LIBRARY_PREFIX)
    set(GTest_ROOT ${VLN_LIBRARY_PREFIX})
    find_package(GTest REQUIRED CONFIG)
  else()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ${gmock} CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(vln_gtest_targets gtest gtest_main)
    if(${gmock})
      list(APPEND vln_gtest_targets gmock gmock_main)
    endif()
    foreach(t ${vln_gtest_targets})
      get_target_property(opts ${t} COMPILE_OPTIONS)
      if(opts)
        list(REMOVE_ITEM opts -Werror)
        set_target_properties(${t} PROPERTIES COMPILE_OPTIONS "${opts}")
      endif()
    endforeach()
  endif()
endmacro()
