# The UI bundles' signing key, shared by the native and the Windows build.
# The public key is a build setting; without one the build makes an Ed25519
# key pair in the build folder, compiles in its public half and keeps the
# private half there for the packer, the dev server and the tests. Writes
# uibundle/key.h and uibundle/signing_key.h under VLN_GENERATED.
set(VLN_UI_PUBLIC_KEY "" CACHE STRING "Base64 Ed25519 public key that UI bundles are signed with (empty: a key pair made in the build folder)")
set(VLN_UI_SIGNING_KEY "${CMAKE_BINARY_DIR}/ui-signing-key.pem")
if(VLN_UI_PUBLIC_KEY STREQUAL "")
  if(NOT EXISTS "${VLN_UI_SIGNING_KEY}")
    execute_process(COMMAND openssl genpkey -algorithm ed25519 -out "${VLN_UI_SIGNING_KEY}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not make the UI bundle signing key")
    endif()
    file(CHMOD "${VLN_UI_SIGNING_KEY}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  execute_process(
    COMMAND sh -c "openssl pkey -in '${VLN_UI_SIGNING_KEY}' -pubout -outform DER | tail -c 32 | base64 -w0"
    OUTPUT_VARIABLE VLN_UI_KEY RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT VLN_UI_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "could not read the UI bundle public key")
  endif()
else()
  set(VLN_UI_KEY "${VLN_UI_PUBLIC_KEY}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/uibundle/key.h.in ${VLN_GENERATED}/uibundle/key.h @ONLY)
# Where tests find the private half (empty when the key was given).
if(VLN_UI_PUBLIC_KEY STREQUAL "")
  set(VLN_UI_SIGNING_KEY_FILE "${VLN_UI_SIGNING_KEY}")
else()
  set(VLN_UI_SIGNING_KEY_FILE "")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/uibundle/signing_key.h.in ${VLN_GENERATED}/uibundle/signing_key.h @ONLY)
