# Refuses build URLs that cannot be right. Included by the top-level project, and runnable alone
# (cmake -DTARVIK_CONSOLE_URL=... -DTARVIK_DOWNLOAD_URL=... -DTARVIK_REQUIRE_HTTPS=ON -P) so the
# checks can be tested without configuring a whole build.
set(_tarvik_url_hint
  "Give the real addresses at configure time, e.g.\n"
  "  cmake --preset release -DTARVIK_CONSOLE_URL=https://console.example.com "
  "-DTARVIK_DOWNLOAD_URL=https://download.example.com/")
if(TARVIK_REQUIRE_HTTPS)
  # A release must never talk to a development console by accident, and a bare "https://"
  # has no host to talk to at all.
  foreach(_url TARVIK_CONSOLE_URL TARVIK_DOWNLOAD_URL)
    if(NOT "${${_url}}" MATCHES "^https://[^/]+")
      message(FATAL_ERROR "${_url} must be an https URL in this build, got '${${_url}}'.\n"
                          ${_tarvik_url_hint})
    endif()
  endforeach()
endif()
if("${TARVIK_CONSOLE_URL}" MATCHES "/$")
  message(FATAL_ERROR "TARVIK_CONSOLE_URL must not end with a slash, got '${TARVIK_CONSOLE_URL}'")
endif()
if(NOT "${TARVIK_DOWNLOAD_URL}" MATCHES "/$")
  message(FATAL_ERROR "TARVIK_DOWNLOAD_URL must end with a slash, got '${TARVIK_DOWNLOAD_URL}'")
endif()
# The key that update signatures are checked against: the second line of a minisign .pub file.
# A release must name its real key; a development build makes one of its own when none is given.
set(_tarvik_key_hint
  "Give the release key's public half at configure time, e.g.\n"
  "  cmake --preset release ... -DTARVIK_UPDATE_PUBLIC_KEY=RWQ...   (line 2 of its .pub file)")
if(TARVIK_REQUIRE_HTTPS OR NOT "${TARVIK_UPDATE_PUBLIC_KEY}" STREQUAL "")
  # 56 characters: the base64 of "Ed", an 8-byte key id and a 32-byte key.
  string(LENGTH "${TARVIK_UPDATE_PUBLIC_KEY}" _tarvik_key_length)
  if(NOT "${TARVIK_UPDATE_PUBLIC_KEY}" MATCHES "^RW[A-Za-z0-9+/]+$" OR NOT _tarvik_key_length EQUAL 56)
    message(FATAL_ERROR "TARVIK_UPDATE_PUBLIC_KEY must be a minisign public key, got "
                        "'${TARVIK_UPDATE_PUBLIC_KEY}'.\n" ${_tarvik_key_hint})
  endif()
endif()
