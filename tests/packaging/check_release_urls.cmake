# Usage: cmake -DSOURCE_DIR=<project> -P check_release_urls.cmake
# Runs cmake/check_urls.cmake on a table of inputs, then configures the release preset (which
# stops at the URL check, before looking for any package) without URLs.
cmake_minimum_required(VERSION 3.25)
set(_check ${SOURCE_DIR}/cmake/check_urls.cmake)
set(_failures)

set(_key RWQBGXyP1bn27CtcEwclOTR8SIh6K9/363vyKCo4raChsS7xVbvW2mh/)
# expect_urls(<name> <ok|error regex> <require https> <console url> <download url> [update key])
function(expect_urls name expected require console download)
  set(key ${_key})
  if(ARGC GREATER 5)
    set(key "${ARGV5}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DTARVIK_REQUIRE_HTTPS=${require} -DTARVIK_CONSOLE_URL=${console}
            -DTARVIK_DOWNLOAD_URL=${download} -DTARVIK_UPDATE_PUBLIC_KEY=${key} -P ${_check}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "ok")
    if(NOT rc EQUAL 0)
      list(APPEND _failures "${name}: refused:\n${out}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND _failures "${name}: accepted, expected an error matching '${expected}'")
  elseif(NOT out MATCHES "${expected}")
    list(APPEND _failures "${name}: error does not match '${expected}':\n${out}")
  endif()
  set(_failures "${_failures}" PARENT_SCOPE)
endfunction()

set(_hint "-DTARVIK_CONSOLE_URL=https://")
expect_urls(dev_defaults ok OFF "http://127.0.0.1:8787" "http://127.0.0.1:8787/download/")
expect_urls(release_https ok ON "https://console.example.com" "https://dl.example.com/tarvik/")
expect_urls(release_http_console "TARVIK_CONSOLE_URL must be an https URL.*${_hint}"
            ON "http://console.example.com" "https://dl.example.com/")
expect_urls(release_http_download "TARVIK_DOWNLOAD_URL must be an https URL.*${_hint}"
            ON "https://console.example.com" "http://dl.example.com/")
expect_urls(release_no_host "TARVIK_CONSOLE_URL must be an https URL"
            ON "https://" "https://dl.example.com/")
expect_urls(release_https_not_at_start "TARVIK_DOWNLOAD_URL must be an https URL"
            ON "https://console.example.com" "ftp://https://dl.example.com/")
expect_urls(console_trailing_slash "TARVIK_CONSOLE_URL must not end with a slash"
            OFF "http://127.0.0.1:8787/" "http://127.0.0.1:8787/download/")
expect_urls(download_without_slash "TARVIK_DOWNLOAD_URL must end with a slash"
            ON "https://console.example.com" "https://dl.example.com/tarvik")
set(_https ON "https://console.example.com" "https://dl.example.com/")
expect_urls(release_without_update_key "TARVIK_UPDATE_PUBLIC_KEY must be a minisign public key" ${_https} "")
expect_urls(release_update_key_not_minisign "TARVIK_UPDATE_PUBLIC_KEY must be" ${_https} "RWQshort")
expect_urls(release_update_key_placeholder "TARVIK_UPDATE_PUBLIC_KEY must be" ${_https}
            "(required: pass -DTARVIK_UPDATE_PUBLIC_KEY=RW...)")
expect_urls(dev_without_update_key ok OFF "http://127.0.0.1:8787" "http://127.0.0.1:8787/download/" "")
expect_urls(dev_update_key_malformed "TARVIK_UPDATE_PUBLIC_KEY must be" OFF "http://127.0.0.1:8787"
            "http://127.0.0.1:8787/download/" "not-a-key")

# The preset itself: configuring it without URLs must fail with the hint, not fall back to the
# development console's address.
string(RANDOM LENGTH 10 _tag)
set(_dir "$ENV{TMPDIR}")
if(NOT _dir)
  set(_dir /tmp)
endif()
set(_build "${_dir}/tarvik-release-check-${_tag}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset release -B ${_build}
          -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER=
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE ${_build})
if(rc EQUAL 0)
  list(APPEND _failures "release preset: configured without URLs")
elseif(NOT out MATCHES "TARVIK_CONSOLE_URL must be an https URL.*${_hint}")
  list(APPEND _failures "release preset: unexpected error:\n${out}")
endif()
# Given the URLs but not the update key, it must still refuse, not make a key of its own.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} --preset release -B ${_build}
          -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER=
          -DTARVIK_CONSOLE_URL=https://console.example.com
          -DTARVIK_DOWNLOAD_URL=https://dl.example.com/
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXISTS ${_build}/update-key)
  list(APPEND _failures "release preset: made an update key of its own")
endif()
file(REMOVE_RECURSE ${_build})
if(rc EQUAL 0)
  list(APPEND _failures "release preset: configured without an update key")
elseif(NOT out MATCHES "TARVIK_UPDATE_PUBLIC_KEY must be a minisign public key")
  list(APPEND _failures "release preset without a key: unexpected error:\n${out}")
endif()

if(_failures)
  list(JOIN _failures "\n" _text)
  message(FATAL_ERROR "${_text}")
endif()
message(STATUS "all URL checks behaved")
