# The publisher's keys, fixed when the program is built: the minisign public
# keys the updater accepts installers from (the key line of each minisign.pub,
# "RW" and 54 more base64 characters) and, on Windows, the Authenticode
# publishers it accepts (the signing certificate's subject common name or its
# SHA-1 thumbprint in hexadecimal). tools/release signs with the matching
# secrets; docs/release.md says how a publisher sets both.
#
# The default key is a stand-in whose secret key nobody holds: a build left
# with it (or with no key at all) says in its About box and its update check
# that updates cannot be verified, and accepts no installer. An empty list of
# Authenticode publishers accepts any signer whose chain the machine trusts
# (the minisign key still pins the publisher).
set(BRENVIK_PLACEHOLDER_UPDATE_KEY "RWRH05hXGabEobQLgnZC6Sa8JfwoPxW0lZ4H3YWWz4Bj7BXnzdlqs+Wy")
set(BRENVIK_UPDATE_PUBLIC_KEYS "${BRENVIK_PLACEHOLDER_UPDATE_KEY}"
    CACHE STRING "Minisign public key lines the updater accepts, separated by ';'")
set(BRENVIK_AUTHENTICODE_PUBLISHERS ""
    CACHE STRING "Authenticode signers the Windows updater accepts (subject common name or SHA-1 thumbprint), separated by ';'")

set(brenvik_key_items "")
set(brenvik_real_keys 0)
foreach(key IN LISTS BRENVIK_UPDATE_PUBLIC_KEYS)
  string(STRIP "${key}" key)
  if(key STREQUAL "")
    continue()
  endif()
  if(NOT key MATCHES "^RW[A-Za-z0-9+/]+$")
    message(FATAL_ERROR "BRENVIK_UPDATE_PUBLIC_KEYS: '${key}' is not a minisign public key line")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 56)
    message(FATAL_ERROR "BRENVIK_UPDATE_PUBLIC_KEYS: '${key}' is not a minisign public key line (56 characters)")
  endif()
  list(APPEND brenvik_key_items "\"${key}\"")
  if(NOT key STREQUAL BRENVIK_PLACEHOLDER_UPDATE_KEY)
    set(brenvik_real_keys 1)
  endif()
endforeach()

set(brenvik_publisher_items "")
foreach(publisher IN LISTS BRENVIK_AUTHENTICODE_PUBLISHERS)
  string(STRIP "${publisher}" publisher)
  if(publisher STREQUAL "")
    continue()
  endif()
  # Written into a C++ string literal as it stands: no quote, backslash or
  # line break.
  if(publisher MATCHES "[\"\\\\\n\r\t]")
    message(FATAL_ERROR "BRENVIK_AUTHENTICODE_PUBLISHERS: '${publisher}' holds a quote, a backslash or a line break")
  endif()
  list(APPEND brenvik_publisher_items "\"${publisher}\"")
endforeach()

list(JOIN brenvik_key_items ", " BRENVIK_UPDATE_PUBLIC_KEY_ITEMS)
list(JOIN brenvik_publisher_items ", " BRENVIK_AUTHENTICODE_PUBLISHER_ITEMS)
set(BRENVIK_UPDATE_KEYS_REAL ${brenvik_real_keys})
if(NOT brenvik_real_keys)
  message(STATUS "Brenvik: no publisher keys configured (BRENVIK_UPDATE_PUBLIC_KEYS); this build verifies no update")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/release_keys.h.in ${CMAKE_BINARY_DIR}/generated/brenvik/release_keys.h @ONLY)
