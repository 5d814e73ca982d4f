/*
 * Runs a complete TarvikApp against a scripted agent that reports version 1.2.3 and a download
 * server whose version file each test sets, then looks at the visible dialogs and toasts. The
 * version file is set before the app is built, because reaching the home screen starts the check.
 * Tests that expect silence first wait for VersionReplies to count the reply, so a missing dialog
 * means the check has ended, not that it has yet to begin. The agent and the settings are shared
 * between tests, while the server, preferences and app are new in each.
 */
#include "platform/preferences.h"
#include "services/http.h"
#include "services/tarlib_ffi.h"
#include "support/download_server.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"
#include "tarvik_app.h"
#include "ui/dialog.h"
#include "ui/toast_host.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

// The automatic update check as the signed-in user meets it: started by the home screen, shown
// over it, and never shown once the user has logged out.
class TestHomeUpdateCheck final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> _agent;
    test::TempSettings _settings;

    // The stored token takes the session gate to the home screen instead of the login screen. The
    // app is handed a pointer to `prefs`, so callers declare `prefs` first and it is destroyed
    // last.
    std::unique_ptr<TarvikApp> signedInApp(MemoryPreferences& prefs)
    {
        prefs.values().insert(u"token"_s, u"tok"_s);
        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.settings = &_settings.settings;
        deps.agentStatusPeriod = 1h;
        deps.agentLogPeriod = 1h;
        deps.openUrl = [](const QUrl&) {};
        auto app = std::make_unique<TarvikApp>(deps);
        app->resize(720, 560);
        app->show();
        return app;
    }

    // Counts the version file replies that the process's HTTP client hands over. The check
    // resumes inside the reply's end, so once one is counted, the check has drawn whatever it
    // was going to draw.
    struct VersionReplies {
        // Receiver of the connection below: the manager outlives this object, and destroying the
        // context disconnects the lambda before its `this` can dangle.
        QObject context;
        int count = 0;
        VersionReplies()
        {
            QObject::connect(&networkAccessManager(), &QNetworkAccessManager::finished, &context,
                             [this](QNetworkReply* reply) {
                                 if (reply->url().path() == u"/VERSION"_s)
                                     ++count;
                             });
        }
    };

    static QList<ui::Dialog*> openDialogs(const QWidget& window)
    {
        QList<ui::Dialog*> open;
        // The search also finds hidden dialogs, so visibility decides.
        for (ui::Dialog* d : window.findChildren<ui::Dialog*>())
            if (d->isVisible())
                open << d;
        return open;
    }

private slots:
    void initTestCase()
    {
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
    }

    void init()
    {
        _agent->reset();
        _agent->setDefault("GetVersion", "1.2.3");
    }

    void newerReleaseIsOfferedOverTheHomeScreen()
    {
        test::DownloadServer download;
        download.setVersionFile("1.2.4\n");
        MemoryPreferences prefs;
        auto app = signedInApp(prefs);

        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(openDialogs(*app).size(), 1);
        const ui::Dialog* dialog = openDialogs(*app).constFirst();
        QCOMPARE(dialog->title(), u"发现新版本"_s);
        QCOMPARE(dialog->text(), u"最新版本: 1.2.4\n当前版本: 1.2.3"_s);
    }

    void nothingIsShownWhenCurrentOrFailing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("current") << QByteArray("1.2.3\n") << 200;
        // The body is newer than 1.2.3, so only the 404 status can keep the dialog away.
        QTest::newRow("missing file") << QByteArray("1.2.4") << 404;
    }

    void nothingIsShownWhenCurrentOrFailing()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        test::DownloadServer download;
        download.setVersionFile(body, status);
        MemoryPreferences prefs;
        // Connected before the app exists, so the check's reply cannot be missed.
        VersionReplies replies;
        auto app = signedInApp(prefs);

        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(replies.count, 1);
        QCOMPARE(download.versionRequests(), 1);
        QVERIFY(openDialogs(*app).isEmpty());
        QVERIFY(!app->toastHost()->isVisible());
    }

    void nothingIsShownAfterLogout()
    {
        test::DownloadServer download;
        download.holdVersionFile("9.9.9");
        MemoryPreferences prefs;
        auto app = signedInApp(prefs);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        // The request has reached the server, so the log-out below falls while the check is
        // waiting for its answer.
        QTRY_COMPARE(download.server.heldCount(), 1);

        VersionReplies replies;
        app->_onLogout();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        // 9.9.9 would be offered to a signed-in user; here it is let go only once the login screen
        // is up.
        download.server.release();
        QTRY_COMPARE(replies.count, 1);
        QVERIFY(openDialogs(*app).isEmpty());
    }

    // A download server that takes the request and never answers: the check gives up after
    // the transfer time-out, and says nothing, since nobody asked for it.
    void aHeldReplyEndsSilently()
    {
        test::DownloadServer download;
        download.holdVersionFile("9.9.9");
        QNetworkAccessManager& nam = networkAccessManager();
        // Set before the app sends its request, since the limit applies to requests started
        // afterwards.
        nam.setTransferTimeout(200);
        auto restore = qScopeGuard([&nam] { nam.setTransferTimeout(0); });
        VersionReplies replies;
        MemoryPreferences prefs;
        auto app = signedInApp(prefs);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);

        // A reply ended by the time-out also emits finished, so it is counted although the server
        // is still holding its answer.
        QTRY_COMPARE_WITH_TIMEOUT(replies.count, 1, 10000);
        QVERIFY(openDialogs(*app).isEmpty());
        QVERIFY(!app->toastHost()->isVisible());
        download.server.release();
    }
};

QTEST_MAIN(TestHomeUpdateCheck)
#include "tst_home_update_check.moc"
