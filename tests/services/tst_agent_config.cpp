/*
 * Checks the configuration record that AgentService builds and hands to the agent library: its
 * exact JSON bytes, the node identity it creates and keeps in the settings, the token it takes
 * from the session, and which host addresses it reports. A scripted library stands in for the real
 * agent and is shared by all tests, while preferences, session and settings are made afresh in
 * each test that needs them. A token has to be in the preferences before the session is loaded.
 * The services get poll periods of an hour, so no timer fires while a test runs.
 */
#include "platform/app_constants.h"
#include "services/agent_service.h"
#include "services/diagnostics.h"
#include "services/tarlib_ffi.h"
#include "support/coro_test.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tarvik;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Lower case and without braces. The third group starts with the version digit 4 and the fourth
// with 8, 9, a or b, the variant: 0f8fad5b-d9cb-469f-a165-70867728950e matches by 469f and a165.
const QRegularExpression
    kUuidV4(u"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"_s);

} // namespace

class TestAgentConfig final : public QObject {
    Q_OBJECT

private:
    // Optional because it must not be constructed before initTestCase() has chosen the library.
    std::optional<test::ScriptedAgent> _agent;

private slots:
    void initTestCase()
    {
        // The binding is one per process: it must meet the scripted library first.
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
        setUrlOverridesForTesting({u"http://console.test:8443"_s, {}});
    }

    void cleanupTestCase() { setUrlOverridesForTesting({}); }

    // Qt Test calls this before each test function and each data row, since all of them share
    // _agent.
    void init() { _agent->reset(); }

    void jsonFormIsExact_data()
    {
        QTest::addColumn<AgentConfig>("config");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty record")
            << AgentConfig{}
            << R"({"server":"","token":"","node_id":"","connect_ip":[],"debug":false})"_ba;
        QTest::newRow("full record")
            << AgentConfig{u"https://控制台.example"_s,
                           u"tok\"en\\令牌"_s,
                           u"0f8fad5b-d9cb-469f-a165-70867728950e"_s,
                           {u"192.168.1.20"_s, u"10.0.0.5"_s},
                           true}
            << "{\"server\":\"https://控制台.example\",\"token\":\"tok\\\"en\\\\令牌\","
               "\"node_id\":\"0f8fad5b-d9cb-469f-a165-70867728950e\","
               "\"connect_ip\":[\"192.168.1.20\",\"10.0.0.5\"],\"debug\":true}"_ba;
    }

    // Checked at the library's side of the boundary: these are the bytes StartAgent receives.
    void jsonFormIsExact()
    {
        QFETCH(AgentConfig, config);
        QFETCH(QByteArray, bytes);
        TarlibFFI::instance().startAgent(config.toJson());
        QCOMPARE(_agent->lastStartArgument(), std::optional(bytes));
    }

    void firstRunCreatesTheIdentityOnce()
    {
        MemoryPreferences prefs;
        Session session(prefs);
        test::TempSettings settings;
        QString created;
        {
            AgentService service(session, settings, 1h, 1h);
            created = service.config().nodeId;
            QVERIFY2(kUuidV4.match(created).hasMatch(), qPrintable(created));
            // Read through a second Settings object on the same path: the identity must be stored,
            // not just held by the service.
            QCOMPARE(Settings(settings.path()).nodeId(), created);

            service.reloadConfig();
            QCOMPARE(service.config().nodeId, created);
        }
        // The next run finds and keeps it; so does a service made beside it on the same file.
        AgentService nextRun(session, settings, 1h, 1h);
        QCOMPARE(nextRun.config().nodeId, created);
        Session otherSession(prefs);
        AgentService beside(otherSession, settings, 1h, 1h);
        QCOMPARE(beside.config().nodeId, created);
        QCOMPARE(Settings(settings.path()).nodeId(), created);
    }

    void emptyStoredIdentityIsReplaced()
    {
        MemoryPreferences prefs;
        test::TempSettings settings;
        settings.settings.setNodeId(u""_s);
        Session session(prefs);
        AgentService service(session, settings, 1h, 1h);
        QVERIFY(kUuidV4.match(service.config().nodeId).hasMatch());
        QCOMPARE(settings.settings.nodeId(), service.config().nodeId);
    }

    void identitiesDiffer()
    {
        MemoryPreferences first;
        MemoryPreferences second;
        Session firstSession(first);
        Session secondSession(second);
        test::TempSettings firstSettings;
        test::TempSettings secondSettings;
        // Each service has its own settings, where the identity is kept; with shared settings the
        // second would take over the first one's identity.
        AgentService a(firstSession, firstSettings, 1h, 1h);
        AgentService b(secondSession, secondSettings, 1h, 1h);
        QVERIFY(a.config().nodeId != b.config().nodeId);
    }

    void loadFillsTheRecord_data()
    {
        QTest::addColumn<std::optional<QString>>("storedToken");
        QTest::newRow("token stored") << std::optional(u"节点令牌"_s);
        QTest::newRow("no token") << std::optional<QString>();
    }

    void loadFillsTheRecord()
    {
        QFETCH(std::optional<QString>, storedToken);
        MemoryPreferences prefs;
        test::TempSettings settings;
        settings.settings.setNodeId(u"stored-node"_s);
        if (storedToken)
            prefs.values().insert(u"token"_s, *storedToken);
        Session session(prefs);
        // The token goes into the preferences before this load, as the session is where the
        // service gets it. Without a stored token the record's token is empty, which is not an
        // error.
        test::wait(session.load());

        AgentService service(session, settings, 1h, 1h);
        const AgentConfig config = service.config();
        QCOMPARE(config.server, u"http://console.test:8443"_s);
        QCOMPARE(config.token, storedToken.value_or(QString()));
        QCOMPARE(config.nodeId, u"stored-node"_s);
        QCOMPARE(config.debug, false);
        // The addresses depend on the machine, so they are checked against the filter instead of a
        // fixed list; a machine without any passes too.
        for (const QString& ip : config.connectIp)
            QVERIFY2(AgentService::isReportedAddress(QHostAddress(ip)), qPrintable(ip));
    }

    void everyLoadNotifies()
    {
        MemoryPreferences prefs;
        Session session(prefs);
        test::TempSettings settings;
        AgentService service(session, settings, 1h, 1h);
        const AgentConfig before = service.config();
        // The constructor has already loaded once; the spy starts after it and sees the reload
        // alone. The signal comes although the record is equal to the one before.
        QSignalSpy spy(&service, &AgentService::changed);
        service.reloadConfig();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(service.config(), before);
    }

    // Settings that cannot be written (a file where their folder should be) fail a first run's
    // load, which has to store the identity it makes.
    void failingSettingsKeepThePreviousRecord()
    {
        MemoryPreferences prefs;
        Session session(prefs);
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"settings"_s);
        // Puts an empty file where the settings folder belongs. The folder has to go first, with
        // its contents, because a file cannot be opened for writing under a name that a folder
        // holds.
        const auto block = [&folder] {
            QDir(folder).removeRecursively();
            QFile file(folder);
            return file.open(QIODevice::WriteOnly);
        };
        QVERIFY(block());
        Settings settings(folder + u"/settings.ini"_s);
        AgentService service(session, settings, 1h, 1h);
        // A failed load does not throw out of the constructor: it is counted, and the record holds
        // the console address with everything else empty.
        QCOMPARE(service.configLoadFailures(), quint64(1));
        QCOMPARE(service.config(), (AgentConfig{consoleBaseUrl(), {}, {}, {}, false}));

        QVERIFY(QFile::remove(folder) && QDir().mkpath(folder));
        // With an identity in place the reload has none to create, and it succeeds.
        settings.setNodeId(u"n1"_s);
        service.reloadConfig();
        const AgentConfig loaded = service.config();
        QCOMPARE(loaded.nodeId, u"n1"_s);

        // The failure is announced (the connection at start waits for it), the record stays.
        QVERIFY(block());
        const quint64 failuresBefore = service.configLoadFailures();
        QSignalSpy spy(&service, &AgentService::changed);
        service.reloadConfig();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(service.configLoadFailures(), failuresBefore + 1);
        QVERIFY(failureText(service.lastConfigLoadError(), {}).contains(u"node_id"_s));
        QCOMPARE(service.config(), loaded);
    }

    // The token is never the record's own: it is the session's at the moment it is asked for,
    // so a start after a log-out or another sign-in cannot carry the previous account's token.
    void theTokenIsAlwaysTheSessions()
    {
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"first"_s);
        Session session(prefs);
        test::wait(session.load());
        test::TempSettings settings;
        AgentService service(session, settings, 1h, 1h);
        QCOMPARE(service.config().token, u"first"_s);

        test::wait(session.clear());
        // No reloadConfig() stands between these steps, so config() itself must ask the session
        // each time.
        QCOMPARE(service.config().token, QString());
        test::wait(session.setToken(u"second"_s));
        QCOMPARE(service.config().token, u"second"_s);

        test::wait(service.start());
        // If no start reached the library, the empty fallback makes json::parse throw and the test
        // fails.
        const QByteArray started = _agent->lastStartArgument().value_or(QByteArray());
        QCOMPARE(QString::fromStdString(json::parse(started).at("token").get<std::string>()),
                 u"second"_s);
    }

    void reportedAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("reported");
        QTest::newRow("private") << u"192.168.1.20"_s << true;
        QTest::newRow("public") << u"8.8.8.8"_s << true;
        QTest::newRow("loopback") << u"127.0.0.1"_s << false;
        QTest::newRow("loopback, other") << u"127.5.6.7"_s << false;
        QTest::newRow("link-local, first") << u"169.254.0.1"_s << false;
        QTest::newRow("link-local, last") << u"169.254.255.254"_s << false;
        QTest::newRow("next to link-local") << u"169.255.0.1"_s << true;
        // The three IPv6 rows differ in scope and are all left out.
        QTest::newRow("IPv6") << u"2001:db8::1"_s << false;
        QTest::newRow("IPv6 loopback") << u"::1"_s << false;
        QTest::newRow("IPv6 link-local") << u"fe80::1"_s << false;
    }

    void reportedAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, reported);
        QCOMPARE(AgentService::isReportedAddress(QHostAddress(address)), reported);
    }
};

QTEST_GUILESS_MAIN(TestAgentConfig)
#include "tst_agent_config.moc"
