# Usage: cmake -DSOURCE_DIR=<project> -P check_agent_dll.cmake
# Runs cmake/check_agent_dll.cmake on a table of inputs: a Windows release takes the real agent
# library by path and refuses to go without one or with the stand-in.
cmake_minimum_required(VERSION 3.25)
set(_check ${SOURCE_DIR}/cmake/check_agent_dll.cmake)
set(_failures)
string(RANDOM LENGTH 10 _tag)
set(_dir "$ENV{TMPDIR}")
if(NOT _dir)
  set(_dir /tmp)
endif()
set(_work "${_dir}/tarvik-agent-check-${_tag}")
file(MAKE_DIRECTORY "${_work}")
# A library carrying the stand-in's mark among other bytes, and one without it.
file(WRITE "${_work}/stand-in.dll" "MZ....\n...TARVIK-STAND-IN-AGENT-NOT-FOR-RELEASE...\n")
file(WRITE "${_work}/real.dll" "MZ....\n...the real agent...\n")

# expect(<name> <ok|error regex> <require https> <agent dll>)
function(expect name expected require dll)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DTARVIK_REQUIRE_HTTPS=${require} -DTARVIK_AGENT_DLL=${dll} -P ${_check}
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

expect(test_build_stand_in ok OFF "")
expect(release_real ok ON "${_work}/real.dll")
expect(release_without "real agent library: give its path" ON "")
expect(release_stand_in "is the stand-in agent library" ON "${_work}/stand-in.dll")
expect(stand_in_named_outside_release "is the stand-in agent library" OFF "${_work}/stand-in.dll")
expect(missing_file "no such file" ON "${_work}/absent.dll")

file(REMOVE_RECURSE "${_work}")
if(_failures)
  string(REPLACE ";" "\n" _text "${_failures}")
  message(FATAL_ERROR "${_text}")
endif()
message(STATUS "agent library rule: every case as expected")
