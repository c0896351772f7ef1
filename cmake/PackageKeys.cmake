# Keys that packages must be signed with, compiled in. Each setting is a list
# of files, each with one Ed25519 public key in PEM (openssl pkey -in key.pem
# -pubout): a package is taken when any of its signatures verifies under any
# of them, so a new key can be added beside the old one before a rotation.
# Left empty, the build uses packages unsigned, as it always did.

set(PELLORA_RELEASE_PUBKEY "" CACHE STRING
    "Ed25519 public keys (PEM files, ;-separated) that bin.zip and upgrader.zip must be signed with")
set(PELLORA_AGENT_PUBKEY "" CACHE STRING
    "Ed25519 public keys (PEM files, ;-separated) that the agent package must be signed with")

function(_pellora_package_keys setting out)
  set(literals "")
  foreach(file IN LISTS ${setting})
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      message(FATAL_ERROR "${setting}: file not found: ${file}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    find_program(PELLORA_OPENSSL_PROGRAM openssl)
    if(NOT PELLORA_OPENSSL_PROGRAM)
      message(FATAL_ERROR "${setting}: the openssl program is needed to check the key (Debian: openssl)")
    endif()
    # A private key first: newer openssl reads one even with -pubin, and a
    # private key must never be compiled in.
    file(READ "${file}" pem)
    if(pem MATCHES "-----BEGIN [A-Z ]*PRIVATE KEY-----")
      message(FATAL_ERROR "${setting} (${file}) holds a private key, which must never be built in: "
                          "give its public half, made with: openssl pkey -in signing-key.pem -pubout -out public.pem")
    endif()
    execute_process(COMMAND ${PELLORA_OPENSSL_PROGRAM} pkey -pubin -in "${file}" -noout -text
                    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT text MATCHES "^ED25519 Public-Key")
      message(FATAL_ERROR "${setting} (${file}) holds no Ed25519 public key in PEM. "
                          "Make one with: openssl pkey -in signing-key.pem -pubout -out public.pem")
    endif()
    if(NOT pem MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+-----END PUBLIC KEY-----\n?$")
      message(FATAL_ERROR "${setting} (${file}): only the one PEM \"PUBLIC KEY\" block may be in the file")
    endif()
    string(APPEND literals "R\"pem(${pem})pem\", ")
    message(STATUS "${setting}: packages may be signed with the key in ${file}")
  endforeach()
  set(${out} "${literals}" PARENT_SCOPE)
endfunction()

_pellora_package_keys(PELLORA_RELEASE_PUBKEY PELLORA_RELEASE_KEY_LITERALS)
_pellora_package_keys(PELLORA_AGENT_PUBKEY PELLORA_AGENT_KEY_LITERALS)
configure_file(${CMAKE_SOURCE_DIR}/cmake/package_keys.cpp.in ${PELLORA_GENERATED_DIR}/package_keys.cpp @ONLY)
