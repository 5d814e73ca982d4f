/*
 * Drives AgentService through start, polling, stop and disposal against a scripted agent library,
 * and checks its flags, log buffer, timers and change signals. start() and stop() take effect when
 * the library's reply has a status member; after a start two timers fetch status and log lines,
 * and their replies update the service. Before each test init() resets the agent and makes new
 * preferences and a session with a stored token. The poll periods decide what can happen by
 * itself: with kFast replies come in through the event loop, with kNever a timer is active but
 * does not fire during the test.
 */
#include "platform/errors.h"
#include "services/agent_service.h"
#include "services/tarlib_ffi.h"
#include "support/coro_test.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tarvik;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr auto kFast = 5ms;
// A timer with this period counts as active but does not fire during a test, so a change seen
// there came from the test's own call.
constexpr auto kNever = 1h;

// Finds a timer by its object name. The names have to match those the service sets, as findChild()
// returns null for an unknown one and the callers use the result at once.
QTimer* timer(AgentService& service, const QString& name)
{
    return service.findChild<QTimer*>(name, Qt::FindDirectChildrenOnly);
}

bool isPolling(AgentService& service)
{
    return timer(service, u"statusTimer"_s)->isActive() &&
           timer(service, u"logTimer"_s)->isActive();
}

// Not the opposite of isPolling(): with just one of the two timers active both functions return
// false, so a half-stopped service fails either check.
bool isIdle(AgentService& service)
{
    return !timer(service, u"statusTimer"_s)->isActive() &&
           !timer(service, u"logTimer"_s)->isActive();
}

QByteArray logsReply(int from, int count, std::optional<qint64> offset)
{
    json lines = json::array();
    for (int i = from; i < from + count; ++i)
        lines.push_back("line " + std::to_string(i));
    json reply = {{"logs", lines}};
    if (offset)
        reply["offset"] = *offset;
    return QByteArray::fromStdString(reply.dump());
}

} // namespace

class TestAgentService final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> _agent;
    std::optional<MemoryPreferences> _prefs;
    std::optional<Session> _session;
    // Kept for the whole run: init() does not renew it, so what one test stores in it is there for
    // the next.
    test::TempSettings _settings;

    // A service that has been started successfully, with the given poll periods.
    std::unique_ptr<AgentService> startedService(std::chrono::milliseconds statusPeriod,
                                                 std::chrono::milliseconds logPeriod)
    {
        auto service =
            std::make_unique<AgentService>(*_session, _settings, statusPeriod, logPeriod);
        test::wait(service->start());
        return service;
    }

private slots:
    void initTestCase()
    {
        // The binding is one per process: it must meet the scripted library first.
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
    }

    void init()
    {
        _agent->reset();
        _prefs.emplace();
        _prefs->values().insert(u"token"_s, u"tok"_s);
        _session.emplace(*_prefs);
        test::wait(_session->load());
    }

    void startWithStatusRuns_data()
    {
        // What counts is that the status member is there, not its value: null starts the polling
        // just as text does, and an error beside it does not prevent it.
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("status") << R"({"status":"started"})"_ba;
        QTest::newRow("status and error") << R"({"status":"started","error":"部分地址不可用"})"_ba;
        QTest::newRow("status null") << R"({"status":null})"_ba;
    }

    void startWithStatusRuns()
    {
        QFETCH(QByteArray, reply);
        AgentService service(*_session, _settings, kNever, kNever);
        QSignalSpy spy(&service, &AgentService::changed);
        _agent->queue("StartAgent", reply);

        const json result = test::wait(service.start());

        QVERIFY(result == json::parse(reply.toStdString())); // handed back unchanged
        QVERIFY(service.isRunning());
        // The start reply says nothing about the connection; that flag comes from a status poll,
        // which cannot happen here.
        QVERIFY(!service.isConnected());
        QVERIFY(isPolling(service));
        QCOMPARE(spy.count(), 1);
    }

    void startWithoutStatusStaysIdle_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("error") << R"({"error":"令牌无效"})"_ba;
        QTest::newRow("empty object") << "{}"_ba;
    }

    void startWithoutStatusStaysIdle()
    {
        QFETCH(QByteArray, reply);
        AgentService service(*_session, _settings, kNever, kNever);
        QSignalSpy spy(&service, &AgentService::changed);
        _agent->queue("StartAgent", reply);

        const json result = test::wait(service.start());

        QVERIFY(result == json::parse(reply.toStdString())); // handed back unchanged
        QVERIFY(!service.isRunning());
        QVERIFY(isIdle(service));
        // A refused start is an ordinary result, not an exception, and as no flag changed no
        // signal is sent.
        QCOMPARE(spy.count(), 0);
    }

    void startSendsTheConfigurationWithFreshAddresses()
    {
        AgentService service(*_session, _settings, kNever, kNever);
        test::wait(service.start());
        const json sent = json::parse(_agent->lastStartArgument().value());
        // Both sides are dumped from nlohmann::json, which sorts the members by name, so their
        // order does not count here. The sent bytes are compared with a config() taken after the
        // start.
        QCOMPARE(QByteArray::fromStdString(sent.dump()),
                 QByteArray::fromStdString(json(service.config().toJson()).dump()));
        QCOMPARE(QString::fromStdString(sent.at("token").get<std::string>()), u"tok"_s);
        for (const auto& ip : sent.at("connect_ip"))
            QVERIFY(AgentService::isReportedAddress(
                QHostAddress(QString::fromStdString(ip.get<std::string>()))));
    }

    void bindingErrorsPassOutOfStartAndStop()
    {
        AgentService service(*_session, _settings, kNever, kNever);
        QSignalSpy spy(&service, &AgentService::changed);
        // A null pointer from the library becomes NativeLibraryError, and a reply that is not an
        // object, such as [], FormatError. Either way the service keeps the state it had: idle
        // after the failed start, running after the failed stop.
        _agent->queueNull("StartAgent");
        QVERIFY(test::expectThrows<NativeLibraryError>(service.start()));
        QVERIFY(!service.isRunning());
        QVERIFY(isIdle(service));

        test::wait(service.start());
        _agent->queue("StopAgent", "[]"_ba);
        QVERIFY_THROWS_EXCEPTION(FormatError, service.stop());
        QVERIFY(service.isRunning());
        QVERIFY(isPolling(service));
        QCOMPARE(spy.count(), 1); // the successful start only
    }

    void stopWithStatusEndsPolling()
    {
        auto service = startedService(kNever, kNever);
        QSignalSpy spy(service.get(), &AgentService::changed);

        // A stop reply without status leaves the service running and polling and sends no signal;
        // the caller gets the reply back as it came.
        _agent->queue("StopAgent", R"({"error":"仍在运行"})"_ba);
        QCOMPARE(QByteArray::fromStdString(service->stop().dump()), R"({"error":"仍在运行"})"_ba);
        QVERIFY(service->isRunning());
        QVERIFY(isPolling(*service));
        QCOMPARE(spy.count(), 0);

        _agent->queue("StopAgent", R"({"status":"stopped"})"_ba);
        QCOMPARE(QByteArray::fromStdString(service->stop().dump()), R"({"status":"stopped"})"_ba);
        QVERIFY(!service->isRunning());
        QVERIFY(!service->isConnected());
        QVERIFY(isIdle(*service));
        QCOMPARE(spy.count(), 1);
    }

    void statusFlagsNeedTheValueTrue_data()
    {
        // Just the JSON value true sets a flag; the text "true", 1, null and a missing member all
        // read as false. The flags are read independently, so connected can be true while running
        // is false.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("connected");
        QTest::newRow("both true") << R"({"running":true,"connected":true})"_ba << true << true;
        QTest::newRow("unchanged") << R"({"running":true,"connected":false})"_ba << true << false;
        QTest::newRow("texts \"true\"")
            << R"({"running":"true","connected":"true"})"_ba << false << false;
        QTest::newRow("numbers 1") << R"({"running":1,"connected":1})"_ba << false << false;
        QTest::newRow("connected only")
            << R"({"running":null,"connected":true})"_ba << false << true;
        QTest::newRow("members absent") << "{}"_ba << false << false;
    }

    void statusFlagsNeedTheValueTrue()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, running);
        QFETCH(bool, connected);
        auto service = startedService(kFast, kNever); // running, not connected
        QSignalSpy spy(service.get(), &AgentService::changed);
        _agent->setDefault("GetStatus", reply);

        // Several polls with the same reply: at most the first one can change anything.
        QTRY_VERIFY(_agent->calls("GetStatus") >= 3);
        QCOMPARE(service->isRunning(), running);
        QCOMPARE(service->isConnected(), connected);
        // The service starts out running and not connected. A reply with just that changes nothing
        // and gives no signal; the others change at least one flag at the first poll and give one
        // signal, however many flags change.
        QCOMPARE(spy.count(), (running && !connected) ? 0 : 1);
    }

    void agentEndingByItselfKeepsPolling()
    {
        auto service = startedService(kFast, kFast);
        _agent->setDefault("GetStatus", R"({"running":true,"connected":true})"_ba);
        QTRY_VERIFY(service->isConnected());

        QSignalSpy spy(service.get(), &AgentService::changed);
        // Unlike stop(), a status poll that reports the agent as ended leaves both timers on. Both
        // flags fall in the same poll, hence one signal.
        _agent->setDefault("GetStatus", R"({"running":false,"connected":false})"_ba);
        QTRY_VERIFY(!service->isRunning());
        QVERIFY(!service->isConnected());
        QCOMPARE(spy.count(), 1);
        QVERIFY(isPolling(*service));
        const qint64 statusCalls = _agent->calls("GetStatus");
        const qint64 logCalls = _agent->calls("GetLogs");
        QTRY_VERIFY(_agent->calls("GetStatus") > statusCalls + 2 &&
                    _agent->calls("GetLogs") > logCalls + 2);

        // Starting again replaces the polling instead of adding a second pair of timers.
        test::wait(service->start());
        QVERIFY(service->isRunning());
        QCOMPARE(service->findChildren<QTimer*>().size(), 2);
        QVERIFY(isPolling(*service));
    }

    void malformedPollChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("exportName");
        QTest::addColumn<std::optional<QByteArray>>("reply");
        QTest::newRow("status: null pointer") << "GetStatus"_ba << std::optional<QByteArray>();
        QTest::newRow("status: not JSON") << "GetStatus"_ba << std::optional("running"_ba);
        QTest::newRow("status: array") << "GetStatus"_ba << std::optional("[false,false]"_ba);
        // The byte FF does not occur in UTF-8, so the reply is invalid although its JSON structure
        // is complete.
        QTest::newRow("status: bad UTF-8")
            << "GetStatus"_ba << std::optional("{\"running\":\"\xFF\"}"_ba);
        QTest::newRow("logs: null pointer") << "GetLogs"_ba << std::optional<QByteArray>();
        QTest::newRow("logs: not JSON") << "GetLogs"_ba << std::optional("line"_ba);
        QTest::newRow("logs: not an array")
            << "GetLogs"_ba << std::optional(R"({"logs":"x","offset":9})"_ba);
        // One bad element rejects the whole reply: x is not added and the offset does not become
        // 9.
        QTest::newRow("logs: a number among lines")
            << "GetLogs"_ba << std::optional(R"({"logs":["x",1],"offset":9})"_ba);
        QTest::newRow("logs: offset as text")
            << "GetLogs"_ba << std::optional(R"({"logs":["x"],"offset":"9"})"_ba);
        QTest::newRow("logs: fractional offset")
            << "GetLogs"_ba << std::optional(R"({"logs":["x"],"offset":9.5})"_ba);
        // This is 2^64 - 1. It fits an unsigned 64-bit number but not qint64, where a plain
        // conversion would give -1.
        QTest::newRow("logs: offset beyond 64 bits")
            << "GetLogs"_ba << std::optional(R"({"logs":["x"],"offset":18446744073709551615})"_ba);
    }

    void malformedPollChangesNothing()
    {
        QFETCH(QByteArray, exportName);
        QFETCH(std::optional<QByteArray>, reply);
        auto service = startedService(kFast, kFast);
        _agent->setDefault("GetStatus", R"({"running":true,"connected":true})"_ba);
        // Brings both kinds of poll to a known state first, connected with one line and offset 1,
        // so a bad reply that altered or cleared something would show.
        _agent->queue("GetLogs", R"({"logs":["first"],"offset":1})"_ba);
        QTRY_VERIFY(service->isConnected() && service->logOffset() == 1);

        QSignalSpy spy(service.get(), &AgentService::changed);
        if (reply)
            _agent->setDefault(exportName.constData(), *reply);
        else
            _agent->setDefaultNull(exportName.constData());
        const qint64 calls = _agent->calls(exportName.constData());
        QTRY_VERIFY(_agent->calls(exportName.constData()) >= calls + 3);

        QVERIFY(service->isRunning());
        QVERIFY(service->isConnected());
        QCOMPARE(service->logs(), QStringList{u"first"_s});
        QCOMPARE(service->logOffset(), 1);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(_agent->outstanding(), 0);

        // The timers survived: good replies are taken at the next ticks.
        _agent->setDefault("GetStatus", R"({"running":true,"connected":false})"_ba);
        // In the log rows the malformed default stays in place, and the queued reply is served
        // once ahead of it. In the status rows the line above has replaced it.
        _agent->queue("GetLogs", R"({"logs":["second"],"offset":2})"_ba);
        QTRY_VERIFY(!service->isConnected() && service->logOffset() == 2);
        QCOMPARE(service->logs(), QStringList({u"first"_s, u"second"_s}));
    }

    void bufferKeepsTheLastThousandLines()
    {
        auto service = startedService(kNever, kFast);
        QSignalSpy spy(service.get(), &AgentService::changed);
        _agent->queue("GetLogs", logsReply(0, 1500, 1500));
        QTRY_COMPARE(service->logOffset(), 1500);
        QCOMPARE(service->logs().size(), 1000);
        QCOMPARE(service->logs().first(), u"line 500"_s);
        QCOMPARE(service->logs().last(), u"line 1499"_s);
        QCOMPARE(spy.count(), 1);

        _agent->queue("GetLogs", logsReply(1500, 10, 1510));
        QTRY_COMPARE(service->logOffset(), 1510);
        QCOMPARE(service->logs().size(), 1000);
        QCOMPARE(service->logs().first(), u"line 510"_s);
        QCOMPARE(service->logs().last(), u"line 1509"_s);
    }

    void linesWithoutOffsetKeepTheOffset()
    {
        auto service = startedService(kNever, kFast);
        _agent->queue("GetLogs", R"({"logs":["a"],"offset":5})"_ba);
        _agent->queue("GetLogs", R"({"logs":["b","c"]})"_ba);
        _agent->queue("GetLogs", R"({"logs":["d"],"offset":null})"_ba);
        QTRY_COMPARE(service->logs(), QStringList({u"a"_s, u"b"_s, u"c"_s, u"d"_s}));
        QCOMPARE(service->logOffset(), 5);
        // A missing or null offset does not set it back: the next request still asks from 5.
        QTRY_COMPARE(_agent->lastLogsOffset(), 5);
    }

    void offsetWithoutLinesIsIgnored()
    {
        auto service = startedService(kNever, kFast);
        QSignalSpy spy(service.get(), &AgentService::changed);
        _agent->queue("GetLogs", R"({"offset":42})"_ba);
        _agent->queue("GetLogs", R"({"logs":[],"offset":42})"_ba);
        _agent->queue("GetLogs", R"({"logs":null,"offset":42})"_ba);
        QTRY_VERIFY(_agent->calls("GetLogs") >= 4); // past the three scripted replies
        // An offset is taken over along with lines or not at all; had 42 been accepted, the next
        // request would have skipped lines that were not received.
        QCOMPARE(service->logOffset(), 0);
        QCOMPARE(_agent->lastLogsOffset(), 0);
        QVERIFY(service->logs().isEmpty());
        QCOMPARE(spy.count(), 0);
    }

    void stopAndStartKeepBufferAndOffset()
    {
        auto service = startedService(kNever, kFast);
        _agent->queue("GetLogs", R"({"logs":["a","b"],"offset":2})"_ba);
        QTRY_COMPARE(service->logOffset(), 2);

        service->stop();
        QVERIFY(isIdle(*service));
        test::wait(service->start());
        // Taken after the restart, so the offset checked below belongs to a request of the new
        // polling.
        const qint64 calls = _agent->calls("GetLogs");
        QTRY_VERIFY(_agent->calls("GetLogs") > calls);
        QCOMPARE(_agent->lastLogsOffset(), 2); // polling goes on from where it was

        _agent->queue("GetLogs", R"({"logs":["c"],"offset":3})"_ba);
        QTRY_COMPARE(service->logOffset(), 3);
        QCOMPARE(service->logs(), QStringList({u"a"_s, u"b"_s, u"c"_s}));
    }

    void disposeEndsPollingAndDropsObservers()
    {
        auto service = startedService(kFast, kFast);
        QSignalSpy spy(service.get(), &AgentService::changed);
        service->dispose();
        QVERIFY(isIdle(*service));
        QVERIFY(service->isRunning()); // the agent itself is left running
        service->reloadConfig();       // would notify, had anyone stayed
        // The spy was connected before dispose() and is cut off by it, so even the reload reaches
        // nobody.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(_agent->calls("StopAgent"), 0);
    }

    void missingLibraryFailsTheConstruction()
    {
        // The binding from the earlier tests has to be dropped first, or the service would go on
        // with the library already loaded.
        test::TarlibFFIPeer::reset();
        test::TarlibFFIPeer::useLibrary(u"/nonexistent/libtarvik.so"_s);
        QVERIFY_THROWS_EXCEPTION(NativeLibraryError,
                                 AgentService(*_session, _settings, kNever, kNever));
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        AgentService service(*_session, _settings, kNever, kNever);
        QCOMPARE(service.config().token, u"tok"_s);
    }
};

QTEST_GUILESS_MAIN(TestAgentService)
#include "tst_agent_service.moc"
