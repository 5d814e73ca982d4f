// Replies of the native library through the binding's decoding and what the agent service
// makes of them. The library is the scripted one from the tests, answering with the input's
// bytes: every call's reply path sees invalid UTF-8, JSON of every shape and plain text.
//
// Input: the reply bytes (the library hands them over up to the first NUL byte).

#include "fuzz_support.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/agent_service.h"
#include "services/session.h"
#include "services/settings.h"
#include "services/tarlib_ffi.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

test::ScriptedAgent* g_agent = nullptr;

// A decoded reply is exactly the library's text: well-formed, and the same bytes again.
void checkFreedOnce()
{
    FUZZ_CHECK(g_agent->outstanding() == 0, "a reply was not handed back");
    FUZZ_CHECK(g_agent->invalidFrees() == 0, "a reply was handed back twice or never given");
}

template <typename Call> void expectObjectOrFormatError(Call call)
{
    try {
        const nlohmann::json reply = call();
        FUZZ_CHECK(reply.is_object(), "a reply that is not an object came through");
        (void)reply.dump(); // throws on text that is not UTF-8
    } catch (const FormatError& e) {
        FUZZ_CHECK(fuzz::isWellFormed(QString::fromUtf8(e.what())), "error text not UTF-8");
    }
    checkFreedOnce();
}

void tick(AgentService& service, const char* timerName)
{
    auto* timer = service.findChild<QTimer*>(QString::fromLatin1(timerName));
    FUZZ_CHECK(timer, "the service has no poll timer");
    QMetaMethod::fromSignal(&QTimer::timeout).invoke(timer);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
    static test::ScriptedAgent agent;
    g_agent = &agent;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray reply = fuzz::bytes(data, size);
    if (const qsizetype nul = reply.indexOf('\0'); nul >= 0)
        reply.truncate(nul);
    TarlibFFI& ffi = TarlibFFI::instance();
    // Each input on its own: a library with nothing queued or counted, and a service as at
    // start, so that what one input left behind never decides how the next one is judged.
    g_agent->reset();
    MemoryPreferences prefs;
    Session session(prefs);
    // The node's identity is made at the first input and kept: the file costs nothing after.
    static QTemporaryDir settingsDir;
    static Settings settings(settingsDir.filePath(QStringLiteral("settings.ini")));
    AgentService service(session, settings);

    for (const char* name : {"StartAgent", "StopAgent", "GetStatus", "GetLogs", "GetVersion"})
        g_agent->queue(name, reply);

    const nlohmann::ordered_json config = {{"server", "http://127.0.0.1:1"}, {"node_id", "节点"}};
    expectObjectOrFormatError([&] { return ffi.startAgent(config); });
    FUZZ_CHECK(g_agent->lastStartArgument() == QByteArray::fromStdString(config.dump()),
               "the configuration did not reach the library as sent");
    expectObjectOrFormatError([&] { return ffi.stopAgent(); });
    expectObjectOrFormatError([&] { return ffi.getStatus(); });
    expectObjectOrFormatError([&] { return ffi.getLogs(service.logOffset()); });
    try {
        const QString version = ffi.getVersion();
        FUZZ_CHECK(fuzz::isWellFormed(version), "the version is not well-formed");
        FUZZ_CHECK(version.toUtf8() == reply, "the version did not come back unchanged");
    } catch (const FormatError&) {
    }
    checkFreedOnce();

    // The polls take what they can use and drop the rest without a sound; their buffer never
    // grows past its limit and the offset moves only with lines taken.
    g_agent->queue("GetStatus", reply);
    g_agent->queue("GetLogs", reply);
    tick(service, "statusTimer");
    tick(service, "logTimer");
    checkFreedOnce();
    FUZZ_CHECK(service.logs().size() <= AgentService::kLogLimit, "the log buffer overflowed");
    if (service.logs().isEmpty())
        FUZZ_CHECK(service.logOffset() == 0, "the offset moved without lines");
    for (const QString& line : service.logs())
        FUZZ_CHECK(fuzz::isWellFormed(line), "a log line is not well-formed");
    return 0;
}
