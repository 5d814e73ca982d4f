#pragma once

// The C interface of the native agent library. Every function returns a fresh NUL-terminated
// UTF-8 string that the caller hands back through FreeCString exactly once; the argument of
// StartAgent stays the caller's and is only read during the call.

#include <stdint.h>

#if defined(_WIN32)
#define TARVIK_AGENT_EXPORT __declspec(dllexport)
#else
#define TARVIK_AGENT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

TARVIK_AGENT_EXPORT char* StartAgent(const char* configJson);
TARVIK_AGENT_EXPORT char* StopAgent(void);
TARVIK_AGENT_EXPORT char* GetStatus(void);
TARVIK_AGENT_EXPORT char* GetLogs(int32_t offset);
TARVIK_AGENT_EXPORT char* GetVersion(void);
TARVIK_AGENT_EXPORT void FreeCString(char* text);

#ifdef __cplusplus
}
#endif
