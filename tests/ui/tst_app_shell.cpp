// The start-up that the program and its benchmark build share: one copy per instance key, the
// window shown with its tray icon made after its first picture, or, started at login, the window
// kept hidden with the tray icon made at once.

#include "app_shell.h"
#include "http_server/scripted_http_server.h"
#include "platform/preferences.h"
#include "platform/single_instance.h"
#include "services/settings.h"
#include "support/console_env.h"
#include "support/download_server.h"
#include "support/memory_autostart.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "tarvik_app.h"
#include "tray_icon.h"
#include "ui/theme.h"

#include <QAction>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tarvik;

class TestAppShell final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> _agent;
    std::optional<test::ScriptedHttpServer> _console;
    std::optional<test::ConsoleUrlOverride> _consoleUrl;
    std::optional<test::RefusingDownloadServer> _noDownloads;
    QTemporaryDir _dir;
    QTemporaryDir _runtime; // the instances' channels, away from any running program's
    test::MemoryAutostart _autostart;

    // A key of its own for each shell, so that no other copy of the program or of this test
    // meets it; the settings in this test's folder.
    AppShell::Options options(MemoryPreferences& prefs)
    {
        AppShell::Options o;
        o.instanceKey = u"TarvikTest-"_s + QUuid::createUuid().toString(QUuid::Id128);
        o.preferences = &prefs;
        o.settingsFile = _dir.filePath(u"settings.ini"_s);
        o.autostart = &_autostart;
        return o;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime.path()));
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
        _console.emplace();
        _consoleUrl.emplace(_console->url());
        _noDownloads.emplace();
    }

    void cleanupTestCase()
    {
        _noDownloads.reset();
        _consoleUrl.reset();
        _console.reset();
    }

    void shownStartMakesTheTrayAfterTheFirstPicture()
    {
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);
        const AppShell::Options shared = options(prefs);
        AppShell shell({u"tarvik"_s}, shared);
        QVERIFY(shell.start());
        QVERIFY(shell.window().isVisible());
        QCOMPARE(shell.window().size(), QSize(960, 640));
        QVERIFY(!shell.window().windowIcon().isNull());
        // Nothing but the window before its first picture.
        QVERIFY(!shell.tray());
        QTRY_VERIFY(shell.tray());
        QTRY_COMPARE(shell.window().screen(), TarvikApp::Screen::Home);

        // The tray drives the window through its narrow interface.
        shell.window().hide();
        shell.tray()->showAction()->trigger();
        QVERIFY(shell.window().isVisible());
        QVERIFY(shell.tray()->toggleAction()->isEnabled());

        // A later launch's request on the instance's channel brings the window back.
        shell.window().hide();
        QLocalSocket later;
        later.connectToServer(SingleInstance(shared.instanceKey).serverName());
        QVERIFY(later.waitForConnected(5000));
        later.write("activate\n");
        QTRY_VERIFY(shell.window().isVisible());
    }

    void startAtLoginStaysInTheTray()
    {
        MemoryPreferences prefs;
        AppShell shell({u"tarvik"_s, u"--minimized"_s}, options(prefs));
        QVERIFY(shell.start());
        // The icon is the way back to a hidden window: it is there at once.
        QVERIFY(shell.tray());
        // The session gate decides without the window being shown.
        QTRY_COMPARE(shell.window().screen(), TarvikApp::Screen::Login);
        QVERIFY(!shell.window().isVisible());
    }

    void windowIconFollowsTheTheme()
    {
        MemoryPreferences prefs;
        AppShell shell({u"tarvik"_s}, options(prefs));
        QVERIFY(shell.start());
        ui::Theme* theme = ui::Theme::instance();
        const auto followSystem = qScopeGuard([theme] { theme->setForcedScheme(std::nullopt); });
        const auto iconImage = [&shell] {
            return shell.window().windowIcon().pixmap(32).toImage();
        };
        theme->setForcedScheme(ui::Scheme::Light);
        const QImage light = iconImage();
        theme->setForcedScheme(ui::Scheme::Dark);
        QVERIFY(iconImage() != light);
        theme->setForcedScheme(ui::Scheme::Light);
        QCOMPARE(iconImage(), light);
    }
};

QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
