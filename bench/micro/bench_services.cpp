// Micro-benchmarks of the work the app repeats: the two agent polls, the cookie jar and the
// agent configuration's JSON form.
//
// The polls are private to AgentService. They are driven the way production drives them: by the
// timeout() signal of the service's own timers (found by object name), invoked through the meta
// object, so the benchmark needs no accessor in the service.

#include "platform/preferences.h"
#include "services/agent_service.h"
#include "services/api_service.h"
#include "services/settings.h"
#include "services/tarlib_ffi.h"
#include "support/api_service_peer.h"
#include "support/tarlib_ffi_peer.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

using namespace Qt::StringLiterals;
using tarvik::AgentService;
using tarvik::TarlibFFI;

namespace {

QString binDir()
{
    return QCoreApplication::applicationDirPath();
}

// The service under test, bound to a given agent library, with a way to fire one timer tick.
class PolledService {
public:
    explicit PolledService(const QString& libraryPath)
    {
        tarvik::test::TarlibFFIPeer::reset();
        tarvik::test::TarlibFFIPeer::useLibrary(libraryPath);
        service = std::make_unique<AgentService>(session, settings);
        QCoreApplication::processEvents(); // let the configuration load settle
    }
    ~PolledService()
    {
        service.reset();
        tarvik::test::TarlibFFIPeer::reset();
    }
    PolledService(const PolledService&) = delete;
    PolledService& operator=(const PolledService&) = delete;

    // What one tick of the named timer does: emit its timeout() into the service's slot.
    QMetaMethod tickOf(const char* timerName) const
    {
        auto* timer = service->findChild<QTimer*>(QString::fromLatin1(timerName));
        if (!timer)
            throw std::runtime_error(std::string("no timer ") + timerName);
        timers.push_back(timer);
        return QMetaMethod::fromSignal(&QTimer::timeout);
    }
    void tick(const QMetaMethod& timeout, QTimer* timer) const { timeout.invoke(timer); }

    tarvik::MemoryPreferences prefs;
    tarvik::Session session{prefs};
    QTemporaryDir settingsDir;
    tarvik::Settings settings{settingsDir.filePath(QStringLiteral("settings.ini"))};
    std::unique_ptr<AgentService> service;
    mutable std::vector<QTimer*> timers;
};

using SetReplyFn = void (*)(int, const char*);

SetReplyFn replaySetter()
{
    static QLibrary library(binDir() + u"/libtarvik_replay.so"_s);
    if (!library.load())
        throw std::runtime_error(library.errorString().toStdString());
    auto fn = reinterpret_cast<SetReplyFn>(library.resolve("Replay_SetReply"));
    if (!fn)
        throw std::runtime_error("Replay_SetReply missing");
    return fn;
}

// A GetLogs reply with `count` lines of the length the agent writes.
std::string logsReply(int count, int firstLine)
{
    nlohmann::json lines = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        lines.push_back("2026-12-15 13:20:15 relay session " + std::to_string(firstLine + i) +
                        " connected to 203.0.113.7:443 via 192.168.1.20, 0 bytes");
    }
    return nlohmann::json{{"logs", lines}, {"offset", firstLine + count}}.dump();
}

// One status poll against the stand-in agent library as it ships: not started, so the reply
// matches the service's flags and no one is notified (the steady state of an idle app).
void BM_StatusPoll(benchmark::State& state)
{
    PolledService polled(binDir() + u"/libtarvik.so"_s);
    const QMetaMethod timeout = polled.tickOf("statusTimer");
    QTimer* timer = polled.timers.back();
    for (auto _ : state)
        polled.tick(timeout, timer);
}
BENCHMARK(BM_StatusPoll);

// One log poll into a buffer that already holds its 1000 lines, the reply bringing
// state.range(0) new ones: the buffer's steady state on a long run.
void BM_LogPollFullBuffer(benchmark::State& state)
{
    const SetReplyFn setReply = replaySetter();
    PolledService polled(binDir() + u"/libtarvik_replay.so"_s);
    const QMetaMethod timeout = polled.tickOf("logTimer");
    QTimer* timer = polled.timers.back();
    int observed = 0;
    QObject::connect(polled.service.get(), &AgentService::changed, polled.service.get(),
                     [&observed] { ++observed; });

    setReply(1, logsReply(int(AgentService::kLogLimit), 0).c_str());
    polled.tick(timeout, timer);
    if (polled.service->logs().size() != AgentService::kLogLimit) {
        state.SkipWithError("the buffer did not fill");
        return;
    }
    const auto lines = static_cast<int>(state.range(0));
    setReply(1, logsReply(lines, int(AgentService::kLogLimit)).c_str());
    for (auto _ : state)
        polled.tick(timeout, timer);

    if (polled.service->logs().size() != AgentService::kLogLimit || observed < 2)
        state.SkipWithError("the polls did not reach the buffer");
    state.SetItemsProcessed(state.iterations() * lines);
}
BENCHMARK(BM_LogPollFullBuffer)->Arg(1)->Arg(100)->Arg(1500);

// Twenty cookies folded into one Set-Cookie value with commas, each with attributes and an
// Expires date whose comma must not split.
QByteArray foldedCookies(int count)
{
    QByteArray header;
    for (int i = 0; i < count; ++i) {
        if (i)
            header += ", ";
        header += "session_part_" + QByteArray::number(i) + "=" +
                  QByteArray(40, char('a' + i % 26)) +
                  "; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT; Secure; HttpOnly; SameSite=Lax";
    }
    return header;
}

void BM_ExtractCookies20Folded(benchmark::State& state)
{
    tarvik::MemoryPreferences prefs;
    tarvik::Session session(prefs);
    tarvik::ApiService api(session);
    const QList<QByteArray> values{foldedCookies(20)};
    for (auto _ : state)
        tarvik::test::ApiServicePeer::extractCookies(api, values);
    if (tarvik::test::ApiServicePeer::cookieHeader(api).count(u';') != 19)
        state.SkipWithError("the jar does not hold 20 cookies");
}
BENCHMARK(BM_ExtractCookies20Folded);

void BM_CookieHeader20(benchmark::State& state)
{
    tarvik::MemoryPreferences prefs;
    tarvik::Session session(prefs);
    tarvik::ApiService api(session);
    tarvik::test::ApiServicePeer::extractCookies(api, QList<QByteArray>{foldedCookies(20)});
    for (auto _ : state)
        benchmark::DoNotOptimize(tarvik::test::ApiServicePeer::cookieHeader(api));
}
BENCHMARK(BM_CookieHeader20);

void BM_AgentConfigToJson8(benchmark::State& state)
{
    tarvik::AgentConfig config;
    config.server = u"https://console.example.net"_s;
    config.token = u"nt_4f3c2a1b9e8d7c6b5a4f3e2d1c0b9a8f"_s;
    config.nodeId = u"6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f"_s;
    for (int i = 0; i < 8; ++i)
        config.connectIp << u"192.168.%1.%2"_s.arg(i).arg(20 + i);
    for (auto _ : state)
        benchmark::DoNotOptimize(config.toJson());
}
BENCHMARK(BM_AgentConfigToJson8);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
