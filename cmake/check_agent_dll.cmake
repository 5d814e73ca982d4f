# The agent library a Windows release packages: the real one, handed in by path
# (TARVIK_AGENT_DLL), never the stand-in built from agent/ for development and the tests.
# Included by packaging.cmake for Windows builds, and runnable alone
# (cmake -DTARVIK_AGENT_DLL=... -DTARVIK_REQUIRE_HTTPS=ON -P) so the rule can be tested without a
# Windows build.
set(_tarvik_stand_in_marker "TARVIK-STAND-IN-AGENT-NOT-FOR-RELEASE")
if(TARVIK_AGENT_DLL)
  if(NOT EXISTS "${TARVIK_AGENT_DLL}")
    message(FATAL_ERROR "TARVIK_AGENT_DLL: no such file: ${TARVIK_AGENT_DLL}")
  endif()
  file(STRINGS "${TARVIK_AGENT_DLL}" _marker LIMIT_COUNT 1 REGEX "${_tarvik_stand_in_marker}")
  if(_marker)
    message(FATAL_ERROR "TARVIK_AGENT_DLL is the stand-in agent library built for development: "
                        "a release packages the real one")
  endif()
elseif(TARVIK_REQUIRE_HTTPS)
  message(FATAL_ERROR "A Windows release packages the real agent library: give its path, "
                      "-DTARVIK_AGENT_DLL=/path/to/libtarvik.dll")
endif()
