# Usage: cmake -DSOURCE_DIR=<project> -P cross_build_agent.cmake
# Cross-builds the agent library alone for 64-bit Windows in a throw-away folder and checks its
# export table and the DLLs it imports. Prints "SKIPPED:" when mingw-w64 is not installed.
cmake_minimum_required(VERSION 3.25)
find_program(_cxx x86_64-w64-mingw32-g++-posix)
find_program(_objdump x86_64-w64-mingw32-objdump)
find_program(_ninja ninja)
if(NOT _cxx OR NOT _objdump)
  message("SKIPPED: mingw-w64 (x86_64-w64-mingw32-g++-posix, -objdump) is not installed")
  return()
endif()

# nlohmann/json is header-only, but the host's include folder cannot go on the cross compiler's
# path (its C headers would shadow the Windows ones): link just the one folder.
find_path(_json_root nlohmann/json.hpp PATHS /usr/include /usr/local/include REQUIRED)

string(RANDOM LENGTH 10 _tag)
set(_tmp "$ENV{TMPDIR}")
if(NOT _tmp)
  set(_tmp /tmp)
endif()
set(_work "${_tmp}/tarvik-agent-win-${_tag}")
file(MAKE_DIRECTORY ${_work}/include)
file(CREATE_LINK ${_json_root}/nlohmann ${_work}/include/nlohmann SYMBOLIC)

set(_generator)
if(_ninja)
  set(_generator -G Ninja)
endif()
set(_launcher)
find_program(_ccache ccache)
if(_ccache)
  set(_launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${_ccache})
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${_work})
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
endfunction()

run(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/agent/standalone -B ${_work}/build ${_generator}
    -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release -DTARVIK_NLOHMANN_INCLUDE_DIR=${_work}/include ${_launcher})
run(build ${CMAKE_COMMAND} --build ${_work}/build)

set(_dll ${_work}/build/agent/libtarvik.dll)
execute_process(COMMAND ${_objdump} -p ${_dll} RESULT_VARIABLE rc OUTPUT_VARIABLE dump ERROR_VARIABLE err)
file(REMOVE_RECURSE ${_work})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on libtarvik.dll: ${err}")
endif()

# The export names: "\t[   0] FreeCString" lines after "[Ordinal/Name Pointer] Table".
string(REPLACE "\n" ";" _lines "${dump}")
set(_in_table FALSE)
set(_exports)
set(_imports)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "\\[Ordinal/Name Pointer\\] Table")
    set(_in_table TRUE)
  elseif(_in_table AND _line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND _exports "${CMAKE_MATCH_1}")
  elseif(_in_table)
    set(_in_table FALSE)
  endif()
  if(_line MATCHES "DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" _name)
    list(APPEND _imports "${_name}")
  endif()
endforeach()

list(SORT _exports)
set(_expected FreeCString GetLogs GetStatus GetVersion StartAgent StopAgent)
if(NOT "${_exports}" STREQUAL "${_expected}")
  message(FATAL_ERROR "libtarvik.dll exports:\n  ${_exports}\nexpected:\n  ${_expected}")
endif()
# Only what every Windows has: the compiler's own runtimes must be linked in.
set(_system kernel32.dll msvcrt.dll ws2_32.dll advapi32.dll user32.dll)
foreach(_name IN LISTS _imports)
  if(NOT _name IN_LIST _system)
    message(FATAL_ERROR "libtarvik.dll needs ${_name}, which Windows does not provide (imports: ${_imports})")
  endif()
endforeach()
message(STATUS "libtarvik.dll exports ${_exports}; imports ${_imports}")
