// The app as it ships (the same application shell as src/main.cpp: root window, language, icon,
// tray, single instance, --minimized), plus the bench probe. Bench-only: the shipped executable
// carries no probe, no override and no extra option.
//
//   tarvik-bench-app --seed-token [T]  stores the bench's node token (or T) in the credential store
//   tarvik-bench-app [probe options]   runs the app; see bench_probe.h
//   --instance-key KEY                 the single-instance key (default the app's own), so that
//                                      two bench copies can run side by side
//   --memory-preferences               the token from memory, not the credential store
//   --replay-logs N                    the replay library beside the executable as the agent,
//                                      every log poll bringing the same N lines
//   --open-logs                        with --start-agent: open the log page (settings, then
//                                      its log row) once the agent is started

#include "app_shell.h"
#include "bench_probe.h"
#include "pages/home_page.h"
#include "pages/log_page.h"
#include "platform/app_constants.h"
#include "platform/preferences.h"
#include "services/agent_service.h"
#include "services/session.h"
#include "services/tarlib_ffi.h"
#include "support/tarlib_ffi_peer.h"
#include "tarvik_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTask>
#include <QKeyEvent>
#include <QLibrary>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Times the agent service's log polls (with everything a batch sets off on its observers) and
// the log view's paints, in the main thread's own CPU time as well as on the wall clock: on a
// machine whose cores other work holds, the wall clock mostly measures the wait for a core.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    // Only the log runs pay for the look at each event; the other measurements see plain Qt.
    bool timing = false;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!timing)
            return QApplication::notify(receiver, event);
        const bool poll = event->type() == QEvent::Timer && receiver->objectName() == u"logTimer"_s;
        const bool paint = !poll && event->type() == QEvent::Paint && receiver->parent() &&
                           receiver->parent()->objectName() == u"logView"_s;
        if (!poll && !paint)
            return QApplication::notify(receiver, event);
        const qint64 cpu = threadCpuNs();
        const qint64 wall = tarvik::bench::monotonicNs();
        const bool handled = QApplication::notify(receiver, event);
        Worst& worst = poll ? _poll : _paint;
        worst.cpuNs = std::max(worst.cpuNs, threadCpuNs() - cpu);
        worst.wallNs = std::max(worst.wallNs, tarvik::bench::monotonicNs() - wall);
        tarvik::bench::report(poll ? "log_poll_worst_cpu_us" : "log_paint_worst_cpu_us",
                              worst.cpuNs / 1000);
        tarvik::bench::report(poll ? "log_poll_worst_wall_us" : "log_paint_worst_wall_us",
                              worst.wallNs / 1000);
        return handled;
    }

private:
    struct Worst {
        qint64 cpuNs = 0;
        qint64 wallNs = 0;
    };
    Worst _poll;
    Worst _paint;
};

QCoro::Task<> seedToken(QString token, int* exitCode)
{
    try {
        const std::unique_ptr<tarvik::Preferences> store = tarvik::Session::openSystemStore();
        tarvik::Session session(*store);
        co_await session.setToken(token);
        *exitCode = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        *exitCode = 1;
    }
    QCoreApplication::exit(*exitCode);
}

// The replay library answers every GetLogs with one prepared reply: `lines` lines of about
// 90 bytes, like the micro-benchmarks'.
bool useReplayAgent(int lines)
{
    const QString path = QCoreApplication::applicationDirPath() + u"/libtarvik_replay.so"_s;
    QLibrary replay(path);
    using SetReply = void (*)(int, const char*);
    auto setReply = reinterpret_cast<SetReply>(replay.resolve("Replay_SetReply"));
    if (!setReply) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(replay.errorString()));
        return false;
    }
    std::string reply = R"({"logs":[)";
    for (int i = 0; i < lines; ++i) {
        reply += i ? "," : "";
        reply += "\"2026-12-16 09:00:00 relay 10.0.0.5:3389 -> 203.0.113.7:" +
                 std::to_string(50000 + i) + " opened, 1.2 MB in 12.4 s\"";
    }
    reply += R"(],"offset":0})";
    setReply(1, reply.c_str());
    tarvik::test::TarlibFFIPeer::useLibrary(path);
    return true;
}

// Settings, then the log row, as the user would reach the log page.
void openLogPage(tarvik::TarvikApp* root)
{
    if (auto* settings = root->currentPage()->findChild<QAbstractButton*>(u"settings"_s))
        settings->click();
    if (auto* row = root->currentPage()->findChild<QWidget*>(u"logsRow"_s)) {
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s);
        QApplication::sendEvent(row, &space);
    }
    const bool open = qobject_cast<tarvik::LogPage*>(root->currentPage()) != nullptr;
    tarvik::bench::report("log_page_open", open ? 1 : 0);
}

// Press start as the user would, then report once the service sees the agent connected.
void startAgent(tarvik::TarvikApp* root, bool openLogs)
{
    auto* home = qobject_cast<tarvik::HomePage*>(root->currentPage());
    auto* button = home ? home->findChild<QAbstractButton*>(u"toggle"_s) : nullptr;
    tarvik::AgentService* service = root->agentService();
    if (!button || !service) {
        std::fprintf(stderr, "bench: no home screen with a start button\n");
        QCoreApplication::exit(2);
        return;
    }
    // Every change of the connection the home screen is told about: the first connection as
    // "agent_connected 1", then each loss and each connection after it with its running count.
    QObject::connect(service, &tarvik::AgentService::changed, root, [service] {
        static bool connected = false;
        static qint64 connections = 0;
        static qint64 losses = 0;
        if (service->isConnected() == connected)
            return;
        connected = service->isConnected();
        if (!connected) {
            tarvik::bench::report("agent_lost", ++losses);
        } else if (++connections == 1) {
            tarvik::bench::report("agent_connected", 1);
        } else {
            tarvik::bench::report("agent_reconnected", connections - 1);
        }
    });
    button->click();
    if (openLogs)
        QTimer::singleShot(0, root, [root] { openLogPage(root); });
}

} // namespace

int main(int argc, char* argv[])
{
    // From here to exec() the same steps as the shipped entry point, plus the probe.
    TimedApplication app(argc, argv);
    tarvik::AppShell::nameApplication();

    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype seedAt = arguments.indexOf(u"--seed-token"_s); seedAt > 0) {
        const QString token =
            seedAt + 1 < arguments.size() && !arguments[seedAt + 1].startsWith(u'-')
                ? arguments[seedAt + 1]
                : u"bench-node-token"_s;
        int exitCode = 1;
        QTimer::singleShot(0, &app, [&exitCode, token] { seedToken(token, &exitCode); });
        QApplication::exec();
        return exitCode;
    }
    const auto options = tarvik::bench::parseProbeOptions(arguments);
    const qsizetype keyAt = arguments.indexOf(u"--instance-key"_s);
    const QString instanceKey =
        keyAt > 0 && keyAt + 1 < arguments.size() ? arguments[keyAt + 1] : u"Tarvik"_s;
    if (!options.consoleUrl.isEmpty())
        tarvik::setUrlOverridesForTesting(
            {options.consoleUrl, options.consoleUrl + u"/download/"_s});

    const qsizetype replayAt = arguments.indexOf(u"--replay-logs"_s);
    if (replayAt > 0 &&
        (replayAt + 1 >= arguments.size() || !useReplayAgent(arguments[replayAt + 1].toInt())))
        return 4;
    const bool openLogs = arguments.contains(u"--open-logs"_s);
    app.timing = replayAt > 0;

    // --memory-preferences: the token from memory instead of the credential store, to tell the
    // store's share of the start-up apart. The shipped app always uses the store.
    tarvik::MemoryPreferences memoryPreferences;
    tarvik::AppShell::Options shellOptions;
    shellOptions.instanceKey = instanceKey;
    if (arguments.contains(u"--memory-preferences"_s)) {
        memoryPreferences.values().insert(u"token"_s, u"bench-node-token"_s);
        shellOptions.preferences = &memoryPreferences;
    }
    tarvik::AppShell shell(arguments, shellOptions);
    if (!shell.start()) {
        std::fprintf(stderr, "bench: another copy holds the instance key\n");
        return 3;
    }
    // Installed before the event loop runs, which paints the window shown above.
    tarvik::TarvikApp* window = &shell.window();
    tarvik::bench::FirstPaintProbe probe(
        options, [](QObject* o) { return qobject_cast<tarvik::HomePage*>(o) != nullptr; },
        [window, &options, openLogs] {
            if (options.startAgent)
                startAgent(window, openLogs);
        });
    return QApplication::exec();
}
