#include "http_server/scripted_http_server.h"
#include "pages/error_page.h"
#include "platform/app_constants.h"
#include "platform/errors.h"
#include "services/agent_service.h"
#include "services/tarlib_ffi.h"
#include "support/console_env.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/gated_preferences.h"
#include "support/login_env.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"
#include "tarvik_app.h"
#include "ui/alert.h"
#include "ui/button.h"
#include "ui/page_stack.h"
#include "ui/spinner.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

constexpr auto kNever = 1h;

TarvikApp::Dependencies dependencies(Preferences& prefs, Settings& settings,
                                     QNetworkAccessManager* network)
{
    TarvikApp::Dependencies deps;
    deps.preferences = &prefs;
    deps.network = network;
    deps.settings = &settings;
    deps.agentStatusPeriod = kNever;
    deps.agentLogPeriod = kNever;
    deps.openUrl = [](const QUrl&) {};
    deps.toastHideAfter = kNever;
    return deps;
}

// `network` must outlive the app: its replies end with it.
std::unique_ptr<TarvikApp> shownApp(Preferences& prefs, Settings& settings,
                                    QNetworkAccessManager* network = nullptr)
{
    auto app = std::make_unique<TarvikApp>(dependencies(prefs, settings, network));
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

// Passes everything on to another store, counting the reads of each key.
class ReadCountingPreferences final : public Preferences {
public:
    explicit ReadCountingPreferences(Preferences& inner) : inner(inner) {}

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        reads[key] += 1;
        return inner.read(std::move(key));
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        return inner.write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override { return inner.remove(std::move(key)); }

    Preferences& inner;
    QHash<QString, int> reads;
};

// A memory store whose value under `damaged` fails its own check, until it is removed.
class DamagingPreferences final : public Preferences {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (key == damaged && backing.values().contains(key))
            throw DamagedValueError(u"damaged \"%1\""_s.arg(key));
        return backing.read(key);
    }
    QCoro::Task<> write(QString key, QString value) override { return backing.write(key, value); }
    QCoro::Task<> remove(QString key) override { return backing.remove(key); }

    MemoryPreferences backing;
    QString damaged;
};

QString startedToken(const test::ScriptedAgent& agent)
{
    const std::optional<QByteArray> argument = agent.lastStartArgument();
    if (!argument)
        return u"(not started)"_s;
    return QString::fromStdString(nlohmann::json::parse(*argument).at("token").get<std::string>());
}

} // namespace

class TestTarvikApp final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> _agent;
    std::optional<test::ScriptedHttpServer> _console;
    std::optional<test::ConsoleUrlOverride> _consoleUrl;
    std::optional<test::RefusingDownloadServer> _noDownloads;
    // Each test's own plain settings, at their defaults.
    std::optional<test::TempSettings> _settings;

private slots:
    void initTestCase()
    {
        // The binding is one per process: it must meet the scripted library first.
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
        _console.emplace();
        _consoleUrl.emplace(_console->url());
        // Each home screen starts an update check; it must never reach a real server.
        _noDownloads.emplace();
    }

    void cleanupTestCase()
    {
        _noDownloads.reset();
        _consoleUrl.reset();
        _console.reset();
    }

    void init()
    {
        _agent->reset();
        _console->clearRequests();
        _settings.emplace();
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
        // Whatever the app asks of the console goes through this client, at the moment it asks.
        test::RecordingNetworkAccessManager network;

        auto app = shownApp(prefs, *_settings, &network);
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
            QCOMPARE(network.urls, QList<QUrl>());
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
        prefs.probe = [this] { return u"%1 stops"_s.arg(_agent->calls("StopAgent")); };
        auto app = shownApp(prefs, *_settings);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QWidget* home = app->currentPage();
        if (running)
            test::wait(app->agentService()->start());
        if (stopReply.isNull())
            _agent->queueNull("StopAgent");
        else if (!stopReply.isEmpty())
            _agent->queue("StopAgent", stopReply);

        button(home, u"logout"_s)->click();

        QCOMPARE(_agent->calls("StopAgent"), stops);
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
        auto app = shownApp(prefs, *_settings);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        AgentService* agent = app->agentService();
        QCOMPARE(agent->config().token, u"old"_s);

        button(app->currentPage(), u"logout"_s)->click();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QPointer<QWidget> firstLogin = app->currentPage();
        // The log-out took the token from the configuration at once.
        QCOMPARE(agent->config().token, QString());

        // What a successful sign-in leaves behind, then the login screen's callback.
        test::wait(app->session().setToken(u"new"_s));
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
        QCOMPARE(_agent->calls("StopAgent"), 1);
    }

    void unusableLibraryShowsItsErrorPage_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("detail");
        QTest::newRow("missing") << QDir::temp().filePath(u"tarvik-nowhere/libtarvik.so"_s)
                                 << u"无法加载代理库"_s;
        QTest::newRow("missing export")
            << test::builtLibraryPath(u"tarvik_incomplete"_s) << u"FreeCString"_s;
    }

    void unusableLibraryShowsItsErrorPage()
    {
        QFETCH(QString, path);
        QFETCH(QString, detail);
        // No agent service is alive between test functions, so the binding may start over.
        test::TarlibFFIPeer::reset();
        test::TarlibFFIPeer::useLibrary(path);
        auto restore =
            qScopeGuard([] { test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath()); });
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);

        auto app = shownApp(prefs, *_settings);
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

        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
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

        auto app = shownApp(prefs, *_settings);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::StoreError);
        auto* page = qobject_cast<ErrorPage*>(app->currentPage());
        QVERIFY(page);
        QCOMPARE(page->title(), u"无法读取凭据存储"_s);
        QCOMPARE(page->detail(), u"内存存储拒绝读取 \"token\""_s);

        button(page, u"retry"_s)->click();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::StoreError);

        prefs.setFailing(false);
        button(app->currentPage(), u"retry"_s)->click();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        // The agent's configuration was read again too, so a start has its token.
        QTRY_COMPARE(app->agentService()->config().token, u"tok"_s);
    }

    // A stored sign-in that fails its own check does not keep the user out: it is dropped, the
    // login screen says why once, and nothing else stored is touched.
    void damagedStoredSignInLeadsToTheLoginScreen()
    {
        DamagingPreferences prefs;
        prefs.backing.values().insert(u"token"_s, u"tok"_s);
        prefs.backing.values().insert(u"auth_cookies"_s, u"sid=1"_s);
        prefs.damaged = u"token"_s;

        auto app = shownApp(prefs, *_settings);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        auto* line = app->currentPage()->findChild<ui::Alert*>(u"errorLine"_s);
        QVERIFY(line && line->isVisible());
        QCOMPARE(line->text(), u"无法读取已保存的登录信息，请重新登录"_s);
        QVERIFY(!prefs.backing.values().contains(u"token"_s));
        QCOMPARE(prefs.backing.values().value(u"auth_cookies"_s), u"sid=1"_s);
        QVERIFY(!app->session().takeUnreadableNotice());
    }

    // A log-out that the store refuses changes nothing: the home screen stays with the error,
    // and the session, in memory as in the store, still starts the agent.
    void refusedLogOutKeepsTheSession()
    {
        // A token as the console hands them out: the store's message names the key "token",
        // and a token that is part of that word would be hidden in it.
        const QString token = u"node-Vq7rT2"_s;
        test::GatedPreferences prefs;
        prefs.backing().values().insert(u"token"_s, token);
        prefs.backing().values().insert(u"auth_cookies"_s, u"sid=1"_s);
        auto app = shownApp(prefs, *_settings);
        QTRY_VERIFY((prefs.releaseAll(), app->screen() == TarvikApp::Screen::Home));
        prefs.refuse(u"remove"_s, u"token"_s);

        button(app->currentPage(), u"logout"_s)->click();
        QTRY_VERIFY(app->toastHost()->isVisible());
        QCOMPARE(app->toastHost()->variant(), ui::ToastHost::Variant::Destructive);
        QVERIFY(app->toastHost()->text().contains(u"remove token"_s));
        QCOMPARE(app->screen(), TarvikApp::Screen::Home);
        QCOMPARE(app->session().token(), token);
        QCOMPARE(prefs.backing().values().value(u"token"_s), token);
        QCOMPARE(app->session().cookieHeader(), u"sid=1"_s);
        QCOMPARE(prefs.backing().values().value(u"auth_cookies"_s), u"sid=1"_s);
        test::wait(app->agentService()->start());
        QCOMPARE(startedToken(*_agent), token);
    }

    // Start-up asks the store for each key once, and for the token and the jar both at once.
    void startUpReadsEachKeyOnce()
    {
        test::GatedPreferences gated;
        gated.backing().values().insert(u"token"_s, u"tok"_s);
        gated.backing().values().insert(u"auth_cookies"_s, u"sid=1"_s);
        _settings->settings.setNodeId(u"node"_s);
        ReadCountingPreferences prefs(gated);

        auto app = shownApp(prefs, *_settings);
        QStringList waiting = gated.waitingKeys();
        waiting.sort();
        QCOMPARE(waiting, QStringList({u"auth_cookies"_s, u"token"_s}));

        gated.releaseAll();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(app->agentService()->config().nodeId, u"node"_s);
        QCOMPARE(app->agentService()->config().token, u"tok"_s);
        QCOMPARE(app->session().cookieHeader(), u"sid=1"_s);
        QCOMPARE(prefs.reads, (QHash<QString, int>{{u"token"_s, 1}, {u"auth_cookies"_s, 1}}));
    }

    // After a log-out and a sign-in with another account, "启动" pressed when the agent's
    // configuration could not be reloaded starts the agent with the new account's token.
    void startAfterAFailedReloadUsesTheNewToken()
    {
        test::GatedPreferences gated;
        gated.backing().values().insert(u"token"_s, u"old"_s);
        _settings->settings.setNodeId(u"node"_s);
        ReadCountingPreferences prefs(gated);
        test::RecordingNetworkAccessManager network;
        auto app = shownApp(prefs, *_settings, &network);
        gated.releaseAll();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(app->agentService()->config().nodeId, u"node"_s);

        button(app->currentPage(), u"logout"_s)->click();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);

        _console->reply("POST", "/api/auth/sign-in/email",
                        {.status = 200,
                         .headers = {{"Set-Cookie", "sid=other"}},
                         .body = "{}",
                         .contentType = test::kJson});
        _console->reply("POST", "/api/node/group/local",
                        {.status = 200, .body = R"({"token":"new"})", .contentType = test::kJson});
        // From here the settings file fails every read of the node's identity (a section header
        // that never ends).
        {
            QFile file(_settings->path());
            QVERIFY(file.open(QIODevice::Append) && file.write("[damaged\n") > 0);
        }
        const quint64 failuresBefore = app->agentService()->configLoadFailures();
        QWidget* login = app->currentPage();
        login->findChild<ui::TextField*>(u"email"_s)->setText(u"other@example.com"_s);
        login->findChild<ui::TextField*>(u"password"_s)->setText(u"pw"_s);
        button(login, u"submitPassword"_s)->click();
        QTRY_COMPARE_WITH_TIMEOUT(app->screen(), TarvikApp::Screen::Home, 10000);
        QVERIFY(app->agentService()->configLoadFailures() > failuresBefore);

        button(app->currentPage(), u"toggle"_s)->click();
        QTRY_COMPARE(_agent->calls("StartAgent"), 1);
        QCOMPARE(startedToken(*_agent), u"new"_s);
        QCOMPARE(gated.backing().values().value(u"token"_s), u"new"_s);
        gated.releaseAll();
    }

    // The root goes away while the session is still being read; when the reads complete,
    // nothing that resumes may touch what went with it (the address sanitizer run proves it).
    void tornDownWhileTheSessionLoads()
    {
        test::GatedPreferences prefs;
        prefs.backing().values().insert(u"token"_s, u"tok"_s);
        prefs.backing().values().insert(u"auth_cookies"_s, u"sid=1"_s);
        auto app = shownApp(prefs, *_settings);
        QVERIFY(prefs.waitingKeys().contains(u"token"_s));
        QVERIFY(prefs.waitingKeys().contains(u"auth_cookies"_s));

        app.reset();
        prefs.releaseAll();
        QVERIFY(prefs.waitingKeys().isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void disposeEndsPollingButLeavesTheAgent()
    {
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);
        auto app = shownApp(prefs, *_settings);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        AgentService* agent = app->agentService();
        test::wait(agent->start());
        QVERIFY(agent->findChild<QTimer*>(u"statusTimer"_s)->isActive());

        app->dispose();
        QVERIFY(!agent->findChild<QTimer*>(u"statusTimer"_s)->isActive());
        QVERIFY(!agent->findChild<QTimer*>(u"logTimer"_s)->isActive());
        app.reset();
        QCOMPARE(_agent->calls("StopAgent"), 0);
    }

    // The start that follows an update's installer finds the record it left in the settings:
    // it says how the update went (the version the library reports against the one being
    // installed), deletes the download and puts the agent back as it was when the installer
    // started, whatever the switch to connect at start says.
    void startAfterAnUpdateReportsAndRestoresTheAgent_data()
    {
        QTest::addColumn<QByteArray>("reported"); // GetVersion's reply; null: a null pointer
        QTest::addColumn<bool>("agentWasRunning");
        QTest::addColumn<bool>("connectAtStart");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<ui::ToastHost::Variant>("variant");

        const QString updated = u"已更新到版本 1.2.4"_s;
        const QString notUpdated = u"更新没有完成，仍在使用版本 1.2.3"_s;
        const auto normal = ui::ToastHost::Variant::Normal;
        const auto destructive = ui::ToastHost::Variant::Destructive;
        QTest::newRow("updated, agent was running")
            << "1.2.4"_ba << true << false << updated << normal;
        QTest::newRow("updated, agent was stopped")
            << "1.2.4"_ba << false << false << updated << normal;
        QTest::newRow("updated, agent was stopped, connect at start on")
            << "1.2.4"_ba << false << true << updated << normal;
        QTest::newRow("installer refused, agent was running")
            << "1.2.3"_ba << true << false << notUpdated << destructive;
        QTest::newRow("installer refused, agent was stopped, connect at start on")
            << "1.2.3"_ba << false << true << notUpdated << destructive;
        QTest::newRow("library tells no version, agent was running")
            << QByteArray() << true << false << notUpdated << destructive;
    }

    void startAfterAnUpdateReportsAndRestoresTheAgent()
    {
        QFETCH(QByteArray, reported);
        QFETCH(bool, agentWasRunning);
        QFETCH(bool, connectAtStart);
        QFETCH(QString, toast);
        QFETCH(ui::ToastHost::Variant, variant);

        if (reported.isNull())
            _agent->setDefaultNull("GetVersion");
        else
            _agent->setDefault("GetVersion", reported);
        QTemporaryDir download(QDir::temp().filePath(u"tarvik-update-XXXXXX"_s));
        QVERIFY(download.isValid());
        QFile installer(download.filePath(u"tarvik-windows-amd64.msi"_s));
        QVERIFY(installer.open(QIODevice::WriteOnly) && installer.write("msi") == 3);
        installer.close();
        _settings->settings.setConnectAtStart(connectAtStart);
        _settings->settings.setPendingUpdate(
            {u"1.2.4"_s, u"1.2.3"_s, download.path(), agentWasRunning});
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);

        auto app = shownApp(prefs, *_settings);
        ui::ToastHost* toasts = app->toastHost();
        QVERIFY(toasts->isVisible());
        QCOMPARE(toasts->text(), toast);
        QCOMPARE(toasts->variant(), variant);
        QVERIFY(!QFileInfo::exists(download.path()));
        // Taken as it was read: the next start reports nothing.
        QVERIFY(!_settings->settings.takePendingUpdate());

        // With the home screen and its configuration both there, a start at start-up has been
        // pressed by now, or never will be.
        AgentService* agent = app->agentService();
        QTRY_VERIFY(app->screen() == TarvikApp::Screen::Home && agent->hasLoadedConfig());
        QCOMPARE(agent->isRunning(), agentWasRunning);
        QCOMPARE(_agent->calls("StartAgent"), agentWasRunning ? 1 : 0);
        QCOMPARE(startedToken(*_agent), agentWasRunning ? u"tok"_s : u"(not started)"_s);
        // The update's toast is the last word: nothing the start did replaced it.
        QCOMPARE(toasts->text(), toast);
    }

    // The record is in settings a user can edit, so the folder it names is deleted only when
    // it is one an update makes: a tarvik-update-* folder directly in the temporary folder,
    // not reached through a link.
    void startAfterAnUpdateDeletesOnlyItsOwnDownload_data()
    {
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("the update's download folder") << u"download"_s << true;
        QTest::newRow("a folder of another name") << u"other name"_s << false;
        QTest::newRow("a download folder inside another") << u"nested"_s << false;
        QTest::newRow("a link to a download folder") << u"link"_s << false;
        QTest::newRow("a file named as a download folder") << u"file"_s << false;
    }

    void startAfterAnUpdateDeletesOnlyItsOwnDownload()
    {
        QFETCH(QString, named);
        QFETCH(bool, deleted);

        const QDir temp = QDir::temp();
        QTemporaryDir download(temp.filePath(u"tarvik-update-XXXXXX"_s));
        QTemporaryDir other(temp.filePath(u"tarvik-kept-XXXXXX"_s));
        QVERIFY(download.isValid() && other.isValid());
        const QString link = download.path() + u"-link"_s;
        const QString file = download.path() + u".msi"_s;
        const auto removeBoth = qScopeGuard([&] {
            QFile::remove(link);
            QFile::remove(file);
        });
        const auto write = [](const QString& path) {
            QFile out(path);
            return out.open(QIODevice::WriteOnly) && out.write("msi") == 3;
        };
        QString target;  // what the record names
        QString content; // a file that goes only with the target
        if (named == u"download"_s) {
            target = download.path();
            content = download.filePath(u"tarvik-windows-amd64.msi"_s);
        } else if (named == u"other name"_s) {
            target = other.path();
            content = other.filePath(u"tarvik-windows-amd64.msi"_s);
        } else if (named == u"nested"_s) {
            target = download.filePath(u"tarvik-update-inner"_s);
            QVERIFY(QDir().mkpath(target));
            content = target + u"/tarvik-windows-amd64.msi"_s;
        } else if (named == u"link"_s) {
            QVERIFY(QFile::link(download.path(), link));
            target = link;
            content = download.filePath(u"tarvik-windows-amd64.msi"_s);
        } else {
            target = file;
            content = file;
        }
        QVERIFY(write(content));
        _settings->settings.setPendingUpdate({u"1.2.4"_s, u"1.2.3"_s, target, false});
        MemoryPreferences prefs;

        auto app = shownApp(prefs, *_settings);
        QVERIFY(app->toastHost()->isVisible());
        QCOMPARE(QFileInfo::exists(target) || QFileInfo(target).isSymLink(), !deleted);
        QCOMPARE(QFileInfo::exists(content), !deleted);
        QVERIFY(!_settings->settings.takePendingUpdate());
    }
};

QTEST_MAIN(TestTarvikApp)
#include "tst_tarvik_app.moc"
