# Fails unless the library's dynamic symbol table defines exactly the six agent functions.
# Usage: cmake -DNM=<nm> -DLIBRARY=<path> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" _lines "${_out}")
set(_names)
foreach(_line IN LISTS _lines)
  # "<address> <type> <name>"; version-definition entries (type A) are not functions.
  if(_line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND _names "${CMAKE_MATCH_2}")
  endif()
endforeach()
list(SORT _names)
set(_expected FreeCString GetLogs GetStatus GetVersion StartAgent StopAgent)
if(NOT "${_names}" STREQUAL "${_expected}")
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${_names}\nexpected:\n  ${_expected}")
endif()
message(STATUS "exports: ${_names}")
