# The public key that downloaded updates are checked against, built into the program as
# TARVIK_UPDATE_KEY_LINE. A release configuration names it (TARVIK_UPDATE_PUBLIC_KEY, checked in
# check_urls.cmake); a development build makes a key pair of its own in the build folder with
# minisign, without a password, so the development console can serve releases signed with it.
# The secret half never leaves the build folder.
set(TARVIK_UPDATE_KEY_LINE "${TARVIK_UPDATE_PUBLIC_KEY}")
set(TARVIK_DEV_UPDATE_KEY_DIR "${CMAKE_BINARY_DIR}/update-key")
if(TARVIK_UPDATE_KEY_LINE STREQUAL "")
  find_program(TARVIK_MINISIGN minisign)
  set(_pub "${TARVIK_DEV_UPDATE_KEY_DIR}/tarvik-dev.pub")
  if(NOT EXISTS "${_pub}")
    if(NOT TARVIK_MINISIGN)
      message(FATAL_ERROR "A development build makes its update key with minisign, which is not "
                          "installed (scripts/bootstrap installs it); or pass "
                          "-DTARVIK_UPDATE_PUBLIC_KEY=RW...")
    endif()
    file(MAKE_DIRECTORY "${TARVIK_DEV_UPDATE_KEY_DIR}")
    set(_null /dev/null)
    if(CMAKE_HOST_WIN32)
      set(_null NUL)
    endif()
    execute_process(
      COMMAND "${TARVIK_MINISIGN}" -G -W -p "${_pub}" -s "${TARVIK_DEV_UPDATE_KEY_DIR}/tarvik-dev.key"
      INPUT_FILE ${_null} OUTPUT_QUIET RESULT_VARIABLE _rc ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the development update key: ${_err}")
    endif()
  endif()
  file(STRINGS "${_pub}" _lines)
  list(GET _lines 1 TARVIK_UPDATE_KEY_LINE)
endif()
