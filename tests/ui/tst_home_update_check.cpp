#include "platform/preferences.h"
#include "services/tarlib_ffi.h"
#include "support/download_server.h"
#include "support/requests_settled.h"
#include "support/scripted_agent.h"
#include "tarvik_app.h"
#include "ui/dialog.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

// The automatic update check as the signed-in user meets it: started by the home screen, shown
// over it, and never shown once the user has logged out.
class TestHomeUpdateCheck final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> m_agent;

    static std::unique_ptr<TarvikApp> signedInApp(MemoryPreferences& prefs)
    {
        prefs.values().insert(u"token"_s, u"tok"_s);
        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.agentStatusPeriod = 1h;
        deps.agentLogPeriod = 1h;
        deps.openUrl = [](const QUrl&) {};
        auto app = std::make_unique<TarvikApp>(deps);
        app->resize(720, 560);
        app->show();
        return app;
    }

    static QList<ui::Dialog*> openDialogs(const QWidget& window)
    {
        QList<ui::Dialog*> open;
        for (ui::Dialog* d : window.findChildren<ui::Dialog*>())
            if (d->isVisible())
                open << d;
        return open;
    }

private slots:
    void initTestCase()
    {
        TarlibFFI::setLibraryPathForTesting(test::scriptedAgentPath());
        m_agent.emplace();
    }

    void cleanupTestCase() { test::letRequestsSettle(); }

    void init()
    {
        m_agent->reset();
        m_agent->setDefault("GetVersion", "1.2.3");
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
        QTest::newRow("missing file") << QByteArray("1.2.4") << 404;
    }

    void nothingIsShownWhenCurrentOrFailing()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        test::DownloadServer download;
        download.setVersionFile(body, status);
        MemoryPreferences prefs;
        auto app = signedInApp(prefs);

        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(download.versionRequests(), 1);
        QTest::qWait(100);
        QVERIFY(openDialogs(*app).isEmpty());
    }

    void nothingIsShownAfterLogout()
    {
        test::DownloadServer download;
        download.holdVersionFile("9.9.9");
        MemoryPreferences prefs;
        auto app = signedInApp(prefs);
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(download.server.heldCount(), 1);

        app->_onLogout();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        download.server.release();
        QTRY_COMPARE(download.server.heldCount(), 0);
        QTest::qWait(100);
        QVERIFY(openDialogs(*app).isEmpty());
    }
};

QTEST_MAIN(TestHomeUpdateCheck)
#include "tst_home_update_check.moc"
