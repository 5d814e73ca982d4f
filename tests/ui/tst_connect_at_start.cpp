// "启动时自动连接" against the stand-in agent library (the one the program ships in development,
// found beside this executable): with the switch on, a start at which the session gate lands
// on the home screen starts the agent once, as soon as the configuration is loaded; with it
// off, nothing starts.

#include "http_server/scripted_http_server.h"
#include "pages/home_page.h"
#include "platform/app_constants.h"
#include "platform/errors.h"
#include "services/agent_service.h"
#include "services/tarlib_ffi.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/gated_preferences.h"
#include "support/temp_settings.h"
#include "tarvik_app.h"
#include "ui/toast_host.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

// The stand-in's "agent started" log lines so far.
int startLines()
{
    int count = 0;
    const nlohmann::json reply = TarlibFFI::instance().getLogs(0);
    for (const auto& line : reply.at("logs"))
        if (QString::fromStdString(line.get<std::string>()).startsWith(u"agent started"_s))
            ++count;
    return count;
}

// Waits until a read of `key` is waiting, then lets the first one complete.
bool releaseFirst(test::GatedPreferences& prefs, const QString& key)
{
    if (!QTest::qWaitFor([&] { return prefs.waitingKeys().contains(key); }))
        return false;
    prefs.release(prefs.waitingKeys().indexOf(key));
    return true;
}

} // namespace

class TestConnectAtStart final : public QObject {
    Q_OBJECT

private:
    // The console: the login screen asks it for the site, and the agent connects to its port.
    std::optional<test::ScriptedHttpServer> _console;
    std::optional<test::RefusingDownloadServer> _noDownloads;

private slots:
    void initTestCase()
    {
        _console.emplace();
        setUrlOverridesForTesting({_console->url(), {}});
        _noDownloads.emplace();
    }

    void cleanupTestCase()
    {
        _noDownloads.reset();
        setUrlOverridesForTesting({});
        _console.reset();
    }

    void startsOnceWhenOn_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void startsOnceWhenOn()
    {
        QFETCH(bool, on);
        test::TempSettings settings;
        settings.settings.setConnectAtStart(on);
        settings.settings.setNodeId(u"node-1"_s);
        test::GatedPreferences prefs;
        prefs.backing().values().insert(u"token"_s, u"tok"_s);
        const int startsBefore = startLines();

        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.settings = &settings.settings;
        deps.agentStatusPeriod = 50ms;
        deps.agentLogPeriod = 1h;
        deps.openUrl = [](const QUrl&) {};
        auto app = std::make_unique<TarvikApp>(deps);
        app->show();
        AgentService* agent = app->agentService();
        QVERIFY(agent);

        // The configuration is read at once; nothing starts before the gate has decided.
        QVERIFY(agent->hasLoadedConfig());
        QCOMPARE(app->screen(), TarvikApp::Screen::Spinner);
        QVERIFY(releaseFirst(prefs, u"auth_cookies"_s));
        QVERIFY(!agent->isRunning());
        QVERIFY(releaseFirst(prefs, u"token"_s));
        for (int round = 0; round < 20 && !prefs.waitingKeys().isEmpty(); ++round)
            prefs.releaseAll();
        // Both done: a start at start-up has been pressed by now, or never will be.
        QTRY_VERIFY(app->screen() == TarvikApp::Screen::Home && agent->hasLoadedConfig());

        if (on) {
            QTRY_VERIFY(agent->isRunning());
            // Exactly as the button: the stand-in reaches the console's port and says so.
            QTRY_VERIFY(agent->isConnected());
            auto* status = app->homePage()->findChild<QLabel*>(u"statusText"_s);
            QTRY_COMPARE(status->text(), u"已连接"_s);
        } else {
            QVERIFY(!agent->isRunning());
        }
        QCOMPARE(startLines() - startsBefore, on ? 1 : 0);

        // Once per run: a new sign-in after a log-out does not start it again.
        test::wait(app->_onLogout());
        QCOMPARE(app->screen(), TarvikApp::Screen::Login);
        QVERIFY(!agent->isRunning());
        // As a sign-in flow does: the session takes the new token, then the root is told.
        test::wait(app->session().setToken(u"tok"_s));
        app->_onLoginSuccess();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(agent->config().token, u"tok"_s);
        // Let the sign-in's configuration reload end, so nothing waits on the store at the end.
        QTRY_VERIFY((prefs.releaseAll(), prefs.waitingKeys().isEmpty()));
        QVERIFY(!agent->isRunning());
        QCOMPARE(startLines() - startsBefore, on ? 1 : 0);
        app.reset();
    }

    // A configuration load that fails (a locked store) is tried again a bounded number of
    // times; the agent starts once one succeeds, and a toast says so when none does.
    void failedConfigurationIsTriedAgain_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("started");
        QTest::newRow("first load fails") << 1 << true;
        QTest::newRow("all but the last try fail") << 3 << true;
        QTest::newRow("every try fails") << 1000 << false;
    }

    void failedConfigurationIsTriedAgain()
    {
        QFETCH(int, failures);
        QFETCH(bool, started);
        // A settings file damaged after its last line (a section header that never ends) still
        // gives its choices, but the read of the node's identity that parses it fails, and with
        // it the configuration load. A file is parsed again only once it has changed, so it is
        // damaged anew, with another length, for each load that is to fail.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"settings.ini"_s);
        const auto writeFile = [&path](const QByteArray& bytes) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        const QByteArray whole = "connect_at_start=true\nnode_id=node-1\n";
        const auto damage = [&](quint64 seen) {
            return writeFile(whole + "[damaged" + QByteArray(qsizetype(seen) + 1, '#') + "\n");
        };
        QVERIFY(damage(0));
        Settings settings(path);
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);
        const int startsBefore = startLines();

        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.settings = &settings;
        deps.agentStatusPeriod = 50ms;
        deps.agentLogPeriod = 1h;
        deps.openUrl = [](const QUrl&) {};
        deps.toastHideAfter = 1h;
        deps.connectRetryPeriods = {5ms, 5ms, 5ms};
        auto app = std::make_unique<TarvikApp>(deps);
        AgentService* agent = app->agentService();
        QVERIFY(settings.connectAtStart());
        app->show();
        // After each failed load, before anything can try again: damaged anew while loads are
        // still to fail, mended after the last of them.
        bool mended = false;
        const auto afterLoad = [&] {
            const quint64 seen = agent->configLoadFailures();
            if (seen < quint64(failures))
                QVERIFY(damage(seen));
            else if (!mended)
                mended = writeFile(whole);
        };
        QObject::connect(agent, &AgentService::changed, app.get(), afterLoad);
        afterLoad();
        ui::ToastHost* toasts = app->toastHost();

        if (started) {
            QTRY_VERIFY(agent->isRunning());
            QCOMPARE(agent->configLoadFailures(), quint64(failures));
            QVERIFY(!toasts->isVisible());
            QTRY_VERIFY(agent->isConnected());
            QCOMPARE(startLines() - startsBefore, 1);
            (void)agent->stop();
        } else {
            QTRY_VERIFY(toasts->isVisible());
            QCOMPARE(toasts->variant(), ui::ToastHost::Variant::Destructive);
            QCOMPARE(toasts->text(), u"启动时自动连接失败：无法读取设置 \"node_id\""_s);
            // The first load and one per retry period, no more.
            QCOMPARE(agent->configLoadFailures(), quint64(4));
            QVERIFY(!agent->hasLoadedConfig());
            QVERIFY(!agent->isRunning());
            QCOMPARE(startLines() - startsBefore, 0);
        }
        QCOMPARE(app->screen(), TarvikApp::Screen::Home);
        app.reset();
    }
};

QTEST_MAIN(TestConnectAtStart)
#include "tst_connect_at_start.moc"
