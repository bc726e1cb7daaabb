# vln_page_library(NAME): a static library that embeds the built-in page
# (web/ assembled with its fonts by tools/webdist.mjs from the npm packages
# that scripts/setup installs) and defines shell::builtinPageFiles(). The
# native build and the Windows build each make their own from the same
# files.
function(vln_page_library name)
  find_program(VLN_NODE node REQUIRED)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*)
  set(dist ${CMAKE_BINARY_DIR}/web-dist)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/page_files.cc)
  # Windows objects are COFF, the native ones ELF.
  set(coff OFF)
  if(WIN32)
    set(coff ON)
  endif()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${VLN_NODE} ${CMAKE_SOURCE_DIR}/tools/webdist.mjs ${dist}
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist} -DOUT=${out} -DCOFF=${coff} -P ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${web_sources} ${CMAKE_SOURCE_DIR}/tools/webdist.mjs ${CMAKE_SOURCE_DIR}/cmake/embed.cmake
            ${CMAKE_SOURCE_DIR}/package-lock.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Assembling and embedding the page")
  add_library(${name} STATIC ${out})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()
