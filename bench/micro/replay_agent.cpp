// An agent library for the micro-benchmarks: the six exports, each answering with a fixed reply
// that the benchmark sets beforehand. Unlike the test fixture it keeps no books on the strings it
// hands out, so a benchmark measures the binding and the service, not the fixture.

#include "tarvik_agent_api.h"

#include <cstdlib>
#include <cstring>
#include <string>

#define REPLAY_EXPORT __attribute__((visibility("default")))

namespace {

std::string& replyFor(int which)
{
    static std::string replies[3] = {R"({"running":true,"connected":true})",
                                     R"({"logs":[],"offset":0})", R"({"status":"started"})"};
    return replies[which];
}

char* copyOut(const std::string& text)
{
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

extern "C" {

char* StartAgent(const char*)
{
    return copyOut(replyFor(2));
}
char* StopAgent(void)
{
    return copyOut(R"({"status":"stopped"})");
}
char* GetStatus(void)
{
    return copyOut(replyFor(0));
}
char* GetLogs(int32_t)
{
    return copyOut(replyFor(1));
}
char* GetVersion(void)
{
    return copyOut("replay");
}
void FreeCString(char* text)
{
    std::free(text);
}

// 0: GetStatus, 1: GetLogs, 2: StartAgent.
REPLAY_EXPORT void Replay_SetReply(int which, const char* json)
{
    replyFor(which) = json;
}

} // extern "C"
