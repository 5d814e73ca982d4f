#include "http_server/scripted_http_server.h"
#include "pages/error_page.h"
#include "platform/app_constants.h"
#include "services/agent_service.h"
#include "services/tarlib_ffi.h"
#include "support/console_env.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/requests_settled.h"
#include "support/gated_preferences.h"
#include "support/scripted_agent.h"
#include "tarvik_app.h"
#include "ui/button.h"
#include "ui/page_stack.h"
#include "ui/spinner.h"
#include "ui/toast_host.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

constexpr auto kNever = 1h;

TarvikApp::Dependencies dependencies(Preferences& prefs)
{
    TarvikApp::Dependencies deps;
    deps.preferences = &prefs;
    deps.agentStatusPeriod = kNever;
    deps.agentLogPeriod = kNever;
    deps.openUrl = [](const QUrl&) {};
    deps.toastHideAfter = kNever;
    return deps;
}

std::unique_ptr<TarvikApp> shownApp(Preferences& prefs)
{
    auto app = std::make_unique<TarvikApp>(dependencies(prefs));
    app->resize(720, 560);
    app->show();
    return app;
}

ui::Button* button(QWidget* page, const QString& name)
{
    return page ? page->findChild<ui::Button*>(name) : nullptr;
}

// A store that notes, at each removal, what the test wants to know about that moment.
class RecordingPreferences final : public Preferences {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override { return backing.read(key); }
    QCoro::Task<> write(QString key, QString value) override { return backing.write(key, value); }
    QCoro::Task<> remove(QString key) override
    {
        removals << key + u" after "_s + probe();
        return backing.remove(key);
    }

    MemoryPreferences backing;
    std::function<QString()> probe = [] { return QString(); };
    QStringList removals;
};

} // namespace

class TestTarvikApp final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> m_agent;
    std::optional<test::ScriptedHttpServer> m_console;
    std::optional<test::ConsoleUrlOverride> m_consoleUrl;
    std::optional<test::RefusingDownloadServer> m_noDownloads;

private slots:
    void initTestCase()
    {
        // The binding is one per process: it must meet the scripted library first.
        TarlibFFI::setLibraryPathForTesting(test::scriptedAgentPath());
        m_agent.emplace();
        m_console.emplace();
        m_consoleUrl.emplace(m_console->url());
        // Each home screen starts an update check; it must never reach a real server.
        m_noDownloads.emplace();
    }

    void cleanupTestCase()
    {
        test::letRequestsSettle();
        m_noDownloads.reset();
        m_consoleUrl.reset();
        m_console.reset();
    }

    void init()
    {
        m_agent->reset();
        // A login screen of the previous case may still be asking for the site configuration;
        // that request must not be counted against this case.
        test::letRequestsSettle();
        m_console->clearRequests();
    }

    void sessionGateWaitsThenDecides_data()
    {
        QTest::addColumn<QString>("token"); // null: nothing stored
        QTest::addColumn<TarvikApp::Screen>("screen");
        QTest::newRow("no token") << QString() << TarvikApp::Screen::Login;
        QTest::newRow("empty token") << u""_s << TarvikApp::Screen::Login;
        QTest::newRow("stored token") << u"tok"_s << TarvikApp::Screen::Home;
    }

    void sessionGateWaitsThenDecides()
    {
        QFETCH(QString, token);
        QFETCH(TarvikApp::Screen, screen);
        test::GatedPreferences prefs;
        if (!token.isNull())
            prefs.backing().values().insert(u"token"_s, token);

        auto app = shownApp(prefs);
        QCOMPARE(app->windowTitle(), u"Tarvik"_s);
        QCOMPARE(app->screen(), TarvikApp::Screen::Spinner);
        QVERIFY(!prefs.waitingKeys().isEmpty());
        QVERIFY(app->currentPage()->findChild<ui::Spinner*>(u"spinner"_s));
        QVERIFY(!app->isInitialized());

        for (int round = 0; round < 20 && !prefs.waitingKeys().isEmpty(); ++round)
            prefs.releaseAll();
        QVERIFY(prefs.waitingKeys().isEmpty());

        QCOMPARE(app->screen(), screen);
        QVERIFY(app->isInitialized());
        QCOMPARE(app->isLoggedIn(), screen == TarvikApp::Screen::Home);
        QCOMPARE(app->currentPage()->objectName(),
                 screen == TarvikApp::Screen::Home ? u"homePage"_s : u"loginPage"_s);
        if (screen == TarvikApp::Screen::Home) {
            // The stored token is trusted as it is: nothing asks the console.
            QTest::qWait(50);
            QCOMPARE(m_console->requests().size(), size_t(0));
        }
    }

    void logout_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QByteArray>("stopReply"); // empty: the library's usual answer; null: null
        QTest::addColumn<int>("stops");
        QTest::addColumn<bool>("signedOut");

        QTest::newRow("stopped: no stop call") << false << ""_ba << 0 << true;
        QTest::newRow("running: stop, then clear") << true << ""_ba << 1 << true;
        QTest::newRow("running, stop refused: signed out anyway")
            << true << R"({"error":"busy"})"_ba << 1 << true;
        QTest::newRow("running, unreadable stop reply: session kept")
            << true << QByteArray() << 1 << false;
    }

    void logout()
    {
        QFETCH(bool, running);
        QFETCH(QByteArray, stopReply);
        QFETCH(int, stops);
        QFETCH(bool, signedOut);

        RecordingPreferences prefs;
        prefs.backing.values().insert(u"token"_s, u"tok"_s);
        prefs.backing.values().insert(u"auth_cookies"_s, u"sid=1"_s);
        prefs.probe = [this] { return u"%1 stops"_s.arg(m_agent->calls("StopAgent")); };
        auto app = shownApp(prefs);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QWidget* home = app->currentPage();
        if (running)
            test::wait(app->agentService()->start());
        if (stopReply.isNull())
            m_agent->queueNull("StopAgent");
        else if (!stopReply.isEmpty())
            m_agent->queue("StopAgent", stopReply);

        button(home, u"logout"_s)->click();

        QCOMPARE(m_agent->calls("StopAgent"), stops);
        if (signedOut) {
            QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
            const QString after = u" after %1 stops"_s.arg(stops);
            QCOMPARE(prefs.removals, QStringList({u"auth_cookies"_s + after, u"token"_s + after}));
            QVERIFY(!prefs.backing.values().contains(u"token"_s));
            QVERIFY(app->isInitialized());
        } else {
            QCOMPARE(app->screen(), TarvikApp::Screen::Home);
            QCOMPARE(app->currentPage(), home);
            QVERIFY(prefs.removals.isEmpty());
            QCOMPARE(prefs.backing.values().value(u"token"_s), u"tok"_s);
            QVERIFY(app->toastHost()->isVisible());
            QCOMPARE(app->toastHost()->variant(), ui::ToastHost::Variant::Destructive);
            QVERIFY(app->toastHost()->text().contains(u"StopAgent"_s));
            // The session is intact, so a second attempt can still sign out.
            button(home, u"logout"_s)->click();
            QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        }
    }

    void signInAfterLogoutReusesTheAgentService()
    {
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"old"_s);
        auto app = shownApp(prefs);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        AgentService* agent = app->agentService();
        QCOMPARE(agent->config().token, u"old"_s);

        button(app->currentPage(), u"logout"_s)->click();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QPointer<QWidget> firstLogin = app->currentPage();
        // Until the next sign-in the configuration keeps what it had.
        QCOMPARE(agent->config().token, u"old"_s);

        // What a successful sign-in leaves behind, then the login screen's callback.
        prefs.values().insert(u"token"_s, u"new"_s);
        app->_onLoginSuccess();
        QCOMPARE(app->screen(), TarvikApp::Screen::Home);
        QCOMPARE(app->agentService(), agent);
        QTRY_COMPARE(agent->config().token, u"new"_s);

        // The new home screen watches that very service.
        test::wait(agent->start());
        QCOMPARE(button(app->currentPage(), u"toggle"_s)->text(), u"停止"_s);

        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(firstLogin.isNull());

        // The next logout shows a login screen of its own.
        button(app->currentPage(), u"logout"_s)->click();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QCOMPARE(m_agent->calls("StopAgent"), 1);
    }

    void unusableLibraryShowsItsErrorPage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("detail");
        QTest::newRow("missing") << QDir::temp().filePath(u"tarvik-nowhere/libtarvik.so"_s)
                                 << u"无法加载代理库"_s;
        QTest::newRow("missing export") << test::builtLibraryPath(u"tarvik_incomplete"_s)
                                        << u"FreeCString"_s;
    }

    void unusableLibraryShowsItsErrorPage()
    {
        QFETCH(QString, path);
        QFETCH(QString, detail);
        // No agent service is alive between test functions, so the binding may start over.
        TarlibFFI::resetForTesting();
        TarlibFFI::setLibraryPathForTesting(path);
        auto restore = qScopeGuard([] {
            TarlibFFI::setLibraryPathForTesting(test::scriptedAgentPath());
        });
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);

        auto app = shownApp(prefs);
        QCOMPARE(app->screen(), TarvikApp::Screen::LibraryError);
        QVERIFY(!app->agentService());
        auto* page = qobject_cast<ErrorPage*>(app->currentPage());
        QVERIFY(page);
        QCOMPARE(page->title(), u"无法加载代理库"_s);
        QVERIFY(page->hint().contains(agentLibraryFileName()));
        QVERIFY2(page->detail().contains(detail), qPrintable(page->detail()));

        // Still broken: the page comes back, nothing else happens.
        button(page, u"retry"_s)->click();
        QCOMPARE(app->screen(), TarvikApp::Screen::LibraryError);

        TarlibFFI::setLibraryPathForTesting(test::scriptedAgentPath());
        button(app->currentPage(), u"retry"_s)->click();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QVERIFY(app->agentService());
        QCOMPARE(app->agentService()->config().token, u"tok"_s);
    }

    void unreadableStoreShowsItsErrorPage()
    {
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);
        prefs.setFailing(true);

        auto app = shownApp(prefs);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::StoreError);
        auto* page = qobject_cast<ErrorPage*>(app->currentPage());
        QVERIFY(page);
        QCOMPARE(page->title(), u"无法读取凭据存储"_s);
        QCOMPARE(page->detail(), u"内存存储拒绝读取 \"auth_cookies\""_s);

        button(page, u"retry"_s)->click();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::StoreError);

        prefs.setFailing(false);
        button(app->currentPage(), u"retry"_s)->click();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        // The agent's configuration was read again too, so a start has its token.
        QTRY_COMPARE(app->agentService()->config().token, u"tok"_s);
    }

    void disposeEndsPollingButLeavesTheAgent()
    {
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);
        auto app = shownApp(prefs);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        AgentService* agent = app->agentService();
        test::wait(agent->start());
        QVERIFY(agent->findChild<QTimer*>(u"statusTimer"_s)->isActive());

        app->dispose();
        QVERIFY(!agent->findChild<QTimer*>(u"statusTimer"_s)->isActive());
        QVERIFY(!agent->findChild<QTimer*>(u"logTimer"_s)->isActive());
        app.reset();
        QCOMPARE(m_agent->calls("StopAgent"), 0);
    }
};

QTEST_MAIN(TestTarvikApp)
#include "tst_tarvik_app.moc"
