// The tray icon against the real application root and the scripted agent library: what the icon,
// its tooltip and its menu show for each state, what closing the window does, and when the
// program speaks up about the connection.

#include "http_server/scripted_http_server.h"
#include "services/agent_service.h"
#include "services/settings.h"
#include "services/tarlib_ffi.h"
#include "support/console_env.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "tarvik_app.h"
#include "tray_icon.h"
#include "ui/page_stack.h"
#include "ui/toast_host.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>
#include <optional>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

Q_DECLARE_METATYPE(AgentStatus)
Q_DECLARE_METATYPE(ui::Scheme)

namespace {

constexpr auto kNever = 1h;

QByteArray statusReply(bool running, bool connected)
{
    return u"{\"running\":%1,\"connected\":%2}"_s
        .arg(running ? u"true"_s : u"false"_s, connected ? u"true"_s : u"false"_s)
        .toUtf8();
}

// A colour's distance from another, the largest difference of one channel.
int distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

// The tray's live icon, and the one drawn for the stopped agent on a panel of this scheme.
QImage shownIcon(const TrayIcon& tray)
{
    return tray.trayIcon()->icon().pixmap(32, 32).toImage().convertToFormat(
        QImage::Format_ARGB32_Premultiplied);
}

QImage expectedIcon(ui::Scheme panel)
{
    return TrayIcon::pixmap(AgentStatus::Stopped, panel, 32)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

#if defined(Q_OS_WIN)
// Tells each top-level window of this thread that a setting changed, the way Windows tells every
// top-level window; each has handled the message when this returns. The number of windows told.
int tellTopLevelWindows(const wchar_t* area)
{
    QList<HWND> windows;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM list) -> BOOL {
            reinterpret_cast<QList<HWND>*>(list)->append(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    int told = 0;
    for (HWND window : windows) {
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area),
                                SMTO_BLOCK, 5000, &result))
            ++told;
    }
    return told;
}
#endif

// The icon laid on a panel of one colour, as the tray shows it.
QImage onPanel(const QPixmap& icon, QColor panel)
{
    QImage image(icon.size(), QImage::Format_ARGB32);
    image.fill(panel);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon);
    return image;
}

} // namespace

class TestTrayIcon final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> _agent;
    std::optional<test::ScriptedHttpServer> _console;
    std::optional<test::ConsoleUrlOverride> _consoleUrl;
    std::optional<test::RefusingDownloadServer> _noDownloads;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<Settings> _settings;
    std::unique_ptr<MemoryPreferences> _prefs;
    std::unique_ptr<TarvikApp> _app;

    // A shown window on its home screen (or its login screen without a token), with a tray.
    std::unique_ptr<TrayIcon> makeApp(
        bool signedIn, TrayIcon::Availability available = [] { return true; },
        std::chrono::milliseconds logPeriod = kNever)
    {
        _prefs = std::make_unique<MemoryPreferences>();
        if (signedIn)
            _prefs->values().insert(u"token"_s, u"tok"_s);
        TarvikApp::Dependencies deps;
        deps.preferences = _prefs.get();
        deps.settings = _settings.get();
        // The status is polled by hand (a short period would race the scripted replies).
        deps.agentStatusPeriod = 10ms;
        deps.agentLogPeriod = logPeriod;
        deps.openUrl = [](const QUrl&) {};
        deps.toastHideAfter = kNever;
        _app = std::make_unique<TarvikApp>(deps);
        _app->resize(640, 480);
        _app->show();
        QApplication::setActiveWindow(_app.get());
        const auto wanted = signedIn ? TarvikApp::Screen::Home : TarvikApp::Screen::Login;
        if (!QTest::qWaitFor([&] { return _app->screen() == wanted; }))
            qFatal("the window never reached its screen");
        return std::make_unique<TrayIcon>(*_app, *_settings, std::move(available));
    }

    // Starts the agent through the service and waits until the tray has seen `connected`.
    void runAgent(TrayIcon& tray, bool connected)
    {
        _agent->setDefault("GetStatus", statusReply(true, connected));
        if (!_app->agentService()->isRunning())
            test::wait(_app->agentService()->start());
        const AgentStatus want = connected ? AgentStatus::Connected : AgentStatus::Connecting;
        QTRY_COMPARE(tray.status(), want);
    }

    QString toast() const
    {
        ui::ToastHost* toasts = _app->toastHost();
        return toasts->isVisible() && toasts->variant() == ui::ToastHost::Variant::Destructive
                   ? toasts->text()
                   : QString();
    }

private slots:
    void initTestCase()
    {
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
        _console.emplace();
        _consoleUrl.emplace(_console->url());
        _noDownloads.emplace();
    }

    void cleanupTestCase()
    {
        _app.reset();
        _noDownloads.reset();
        _consoleUrl.reset();
        _console.reset();
    }

    void init()
    {
        _agent->reset();
        _dir = std::make_unique<QTemporaryDir>();
        _settings = std::make_unique<Settings>(_dir->filePath(u"settings.ini"_s));
    }

    void cleanup()
    {
        _app.reset();
        _prefs.reset();
    }

    void stateMapping_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<AgentStatus>("status");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("stopped") << false << false << AgentStatus::Stopped << u"Tarvik · 未连接"_s;
        QTest::newRow("stopped, stale connected")
            << false << true << AgentStatus::Stopped << u"Tarvik · 未连接"_s;
        QTest::newRow("connecting")
            << true << false << AgentStatus::Connecting << u"Tarvik · 连接中..."_s;
        QTest::newRow("connected")
            << true << true << AgentStatus::Connected << u"Tarvik · 已连接"_s;
    }

    void stateMapping()
    {
        QFETCH(bool, running);
        QFETCH(bool, connected);
        QFETCH(AgentStatus, status);
        QFETCH(QString, toolTip);
        QCOMPARE(agentStatus(running, connected), status);
        QCOMPARE(TrayIcon::toolTipFor(status), toolTip);

        // The live icon follows the service.
        auto tray = makeApp(true);
        if (running) {
            _agent->setDefault("GetStatus", statusReply(true, connected));
            test::wait(_app->agentService()->start());
        }
        QTRY_COMPARE(tray->status(), status);
        QCOMPARE(tray->trayIcon()->toolTip(), toolTip);
        const QImage shown = tray->trayIcon()->icon().pixmap(32, 32).toImage();
        const QImage expected =
            TrayIcon::pixmap(status, TrayIcon::panelScheme(ui::Theme::instance()->scheme()), 32)
                .toImage()
                .convertToFormat(shown.format());
        QCOMPARE(shown, expected);
    }

    // Every size a tray asks for, on a light and on a dark panel: the mark has the state's colour
    // and stands out from the panel, and the three states look different.
    void iconIsReadableAtEverySize_data()
    {
        QTest::addColumn<ui::Scheme>("scheme");
        QTest::addColumn<int>("size");
        for (const ui::Scheme scheme : {ui::Scheme::Light, ui::Scheme::Dark})
            for (const int size : {16, 22, 24, 32})
                QTest::addRow("%s %d", scheme == ui::Scheme::Light ? "light" : "dark", size)
                    << scheme << size;
    }

    void iconIsReadableAtEverySize()
    {
        QFETCH(ui::Scheme, scheme);
        QFETCH(int, size);
        const QIcon icon = TrayIcon::iconFor(AgentStatus::Connected, scheme);
        QVERIFY(icon.availableSizes().contains(QSize(size, size)));

        QList<QImage> states;
        for (const AgentStatus status :
             {AgentStatus::Stopped, AgentStatus::Connecting, AgentStatus::Connected}) {
            const QPixmap pixmap = TrayIcon::pixmap(status, scheme, size);
            QCOMPARE(pixmap.size(), QSize(size, size));
            const QColor color = agentStatusColor(status, scheme);
            // The mark's outer edge (inside the ring of the connecting state too).
            const QPoint onMark(size - size / 4, size - 2);
            for (const QColor panel : {QColor(Qt::white), QColor(0x20, 0x20, 0x20)}) {
                const QImage image = onPanel(pixmap, panel);
                QVERIFY2(distance(image.pixelColor(onMark), color) < 40,
                         qPrintable(image.pixelColor(onMark).name()));
                QVERIFY(distance(color, panel) > 60);
            }
            // The transparent gap that keeps the mark apart from the tile.
            // Left of the mark, over the tile, halfway through the gap.
            const qreal centre = size * 0.75;
            const qreal gap = qMax<qreal>(1.0, size / 16.0);
            const int gapX = int(std::floor(centre - size * 0.25 - gap / 2));
            QVERIFY2(pixmap.toImage().pixelColor(gapX, int(centre)).alpha() < 128,
                     qPrintable(
                         QString::number(pixmap.toImage().pixelColor(gapX, int(centre)).alpha())));
            states << pixmap.toImage();
        }
        QVERIFY(states[0] != states[1]);
        QVERIFY(states[1] != states[2]);
        QVERIFY(states[0] != states[2]);
    }

    // The mark is drawn for the panel the icon sits on: on Windows the taskbar, whose light or
    // dark setting is its own and can change while the apps' stays; elsewhere the apps' scheme.
    void iconFollowsThePanel_data()
    {
        QTest::addColumn<ui::Scheme>("apps");
        QTest::addColumn<int>("taskbarLight"); // SystemUsesLightTheme; -1: not set
        QTest::addColumn<ui::Scheme>("panel");
#if defined(Q_OS_WIN)
        QTest::newRow("dark apps, light taskbar") << ui::Scheme::Dark << 1 << ui::Scheme::Light;
        QTest::newRow("light apps, dark taskbar") << ui::Scheme::Light << 0 << ui::Scheme::Dark;
        QTest::newRow("light apps, no taskbar setting")
            << ui::Scheme::Light << -1 << ui::Scheme::Dark;
#else
        QTest::newRow("light") << ui::Scheme::Light << -1 << ui::Scheme::Light;
        QTest::newRow("dark") << ui::Scheme::Dark << -1 << ui::Scheme::Dark;
#endif
    }

    void iconFollowsThePanel()
    {
        QFETCH(ui::Scheme, apps);
        QFETCH(int, taskbarLight);
        QFETCH(ui::Scheme, panel);
        ui::Theme* theme = ui::Theme::instance();
        const std::optional<ui::Scheme> forced = theme->forcedScheme();
        const auto restoreScheme = qScopeGuard([&] { theme->setForcedScheme(forced); });
        theme->setForcedScheme(apps);
        QVERIFY(expectedIcon(ui::Scheme::Light) != expectedIcon(ui::Scheme::Dark));

#if defined(Q_OS_WIN)
        // Changed while the program runs, the other way round first.
        QSettings personalize(u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                              u"CurrentVersion\\Themes\\Personalize"_s,
                              QSettings::NativeFormat);
        const QVariant previous = personalize.value(u"SystemUsesLightTheme"_s);
        const auto restoreTaskbar = qScopeGuard([&] {
            if (previous.isValid())
                personalize.setValue(u"SystemUsesLightTheme"_s, previous);
            else
                personalize.remove(u"SystemUsesLightTheme"_s);
            personalize.sync();
        });
        const ui::Scheme before = panel == ui::Scheme::Light ? ui::Scheme::Dark : ui::Scheme::Light;
        personalize.setValue(u"SystemUsesLightTheme"_s, before == ui::Scheme::Light ? 1 : 0);
        personalize.sync();
        auto tray = makeApp(false);
        QCOMPARE(shownIcon(*tray), expectedIcon(before));

        if (taskbarLight < 0)
            personalize.remove(u"SystemUsesLightTheme"_s);
        else
            personalize.setValue(u"SystemUsesLightTheme"_s, taskbarLight);
        personalize.sync();
        // What Windows then tells every top-level window, this program's among them; the icon is
        // drawn again once the program's events have run.
        // (Under Wine, only with a display driver: started without one, its desktop lets no
        // program make a top-level window.)
        QVERIFY2(tellTopLevelWindows(L"ImmersiveColorSet") > 0,
                 "no top-level window of this program heard it");
        QCoreApplication::sendPostedEvents();
#else
        Q_UNUSED(taskbarLight);
        auto tray = makeApp(false);
#endif
        QCOMPARE(tray->status(), AgentStatus::Stopped);
        QCOMPARE(TrayIcon::panelScheme(apps), panel);
        QCOMPARE(shownIcon(*tray), expectedIcon(panel));
    }

    // A start in the background waits a while for a panel that registers its tray late.
    void waitsABoundedTimeForATray_data()
    {
        QTest::addColumn<int>("trayAfterChecks"); // -1: never
        QTest::addColumn<bool>("found");
        QTest::newRow("there at once") << 0 << true;
        QTest::newRow("a moment later") << 3 << true;
        QTest::newRow("never") << -1 << false;
    }

    void waitsABoundedTimeForATray()
    {
        QFETCH(int, trayAfterChecks);
        QFETCH(bool, found);
        QObject context;
        int checks = 0;
        QList<bool> outcomes;
        whenTrayAvailable(
            &context, [&] { return trayAfterChecks >= 0 && checks++ >= trayAfterChecks; },
            found ? std::chrono::milliseconds(kNever) : 200ms, [&](bool tray) { outcomes << tray; },
            5ms);
        QTRY_COMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes.first(), found);
        if (found)
            QCOMPARE(checks, trayAfterChecks + 1);
        // Once told, it asks no more and tells nothing more: its timer is gone.
        QTRY_VERIFY(context.findChildren<QTimer*>().isEmpty());
        QCOMPARE(outcomes.size(), 1);
    }

    void menuFollowsSessionAndAgent_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("toggleText");
        QTest::addColumn<bool>("toggleEnabled");
        QTest::newRow("signed out") << false << false << u"启动"_s << false;
        QTest::newRow("home, stopped") << true << false << u"启动"_s << true;
        QTest::newRow("home, running") << true << true << u"停止"_s << true;
    }

    void menuFollowsSessionAndAgent()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, running);
        QFETCH(QString, toggleText);
        QFETCH(bool, toggleEnabled);
        auto tray = makeApp(signedIn);
        if (running)
            runAgent(*tray, false);

        QStringList items;
        for (QAction* action : tray->menu()->actions())
            items << (action->isSeparator() ? u"--"_s : action->text());
        QCOMPARE(items, (QStringList{u"显示主窗口"_s, toggleText, u"--"_s, u"退出"_s}));
        QCOMPARE(tray->toggleAction()->isEnabled(), toggleEnabled);
        QVERIFY(tray->showAction()->isEnabled());
        QVERIFY(tray->quitAction()->isEnabled());
    }

    // The menu's 启动 is the home button's press: its check fails without a node token, and the
    // window it raises shows the toast and opens the settings.
    void menuStartTakesTheHomeButtonsPath()
    {
        auto tray = makeApp(true);
        QTRY_VERIFY(_app->agentService()->hasLoadedConfig());
        test::wait(_app->session().clear());
        QVERIFY(_app->agentService()->config().token.isEmpty());
        _app->hide();

        tray->toggleAction()->trigger();
        QVERIFY(_app->isVisible());
        QCOMPARE(toast(), u"请先配置服务器和令牌"_s);
        QCOMPARE(_app->pageStack()->depth(), 2);
        QCOMPARE(_agent->calls("StartAgent"), 0);

        // With the token back, the same item starts the agent; then it stops it.
        test::wait(_app->session().setToken(u"tok"_s));
        QCOMPARE(_app->agentService()->config().token, u"tok"_s);
        _agent->setDefault("GetStatus", statusReply(true, false));
        tray->toggleAction()->trigger();
        QTRY_VERIFY(_app->agentService()->isRunning());
        QTRY_COMPARE(tray->toggleAction()->text(), u"停止"_s);
        _agent->setDefault("GetStatus", statusReply(false, false));
        tray->toggleAction()->trigger();
        QCOMPARE(_agent->calls("StopAgent"), 1);
        QVERIFY(!_app->agentService()->isRunning());
        QCOMPARE(tray->toggleAction()->text(), u"启动"_s);
    }

    void closeDecision_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("toTray"); // the user's "关闭窗口时最小化到托盘"
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("noticeShown");
        QTest::addColumn<bool>("hidden");  // false: the window closes and the program ends
        QTest::addColumn<bool>("message"); // the one-time message
        QTest::newRow("tray, stopped, first time")
            << true << true << false << false << true << true;
        QTest::newRow("tray, running, first time") << true << true << true << false << true << true;
        QTest::newRow("tray, stopped, told before")
            << true << true << false << true << true << false;
        QTest::newRow("tray, running, told before")
            << true << true << true << true << true << false;
        QTest::newRow("no tray, stopped") << false << true << false << false << false << false;
        QTest::newRow("no tray, running") << false << true << true << false << false << false;
        QTest::newRow("no tray, told before") << false << true << false << true << false << false;
        QTest::newRow("tray, close ends it, stopped")
            << true << false << false << false << false << false;
        QTest::newRow("tray, close ends it, running")
            << true << false << true << false << false << false;
        QTest::newRow("no tray, close ends it") << false << false << true << true << false << false;
    }

    void closeDecision()
    {
        QFETCH(bool, trayAvailable);
        QFETCH(bool, toTray);
        QFETCH(bool, running);
        QFETCH(bool, noticeShown);
        QFETCH(bool, hidden);
        QFETCH(bool, message);
        QCOMPARE(TrayIcon::closeOutcome(trayAvailable, toTray, noticeShown),
                 (TrayIcon::CloseOutcome{hidden, hidden && message}));

        _settings->setTrayNoticeShown(noticeShown);
        _settings->setMinimizeToTray(toTray);
        auto tray = makeApp(true, [trayAvailable] { return trayAvailable; });
        if (running)
            runAgent(*tray, true);
        QSignalSpy messages(tray.get(), &TrayIcon::messageShown);
        QVERIFY(!QApplication::quitOnLastWindowClosed());

        const bool closed = _app->close();
        QCOMPARE(closed, !hidden);
        QVERIFY(!_app->isVisible());
        // Without a tray the program ends as before: closing the last window quits.
        QCOMPARE(QApplication::quitOnLastWindowClosed(), !hidden);
        QCOMPARE(messages.count(), message ? 1 : 0);
        if (message)
            QCOMPARE(messages.at(0).at(0).toString(),
                     u"Tarvik 仍在后台运行，可从托盘图标打开或退出"_s);
        QCOMPARE(_settings->trayNoticeShown(), noticeShown || message);
        // The agent is not touched by either.
        QCOMPARE(_app->agentService()->isRunning(), running);
        QCOMPARE(_agent->calls("StopAgent"), 0);

        if (hidden) {
            // A second close says nothing more.
            _app->showAndRaise();
            QVERIFY(!_app->close());
            QCOMPARE(messages.count(), message ? 1 : 0);
        }
        QApplication::setQuitOnLastWindowClosed(true);
    }

    void leftClickShowsOrHides()
    {
        auto tray = makeApp(true);
        QSystemTrayIcon* icon = tray->trayIcon();
        QTRY_VERIFY(_app->isActiveWindow());
        emit icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(!_app->isVisible());
        emit icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(_app->isVisible());
        QTRY_VERIFY(_app->isActiveWindow());
        // Visible but behind another window: brought forward, not hidden.
        QWidget other;
        other.show();
        QApplication::setActiveWindow(&other);
        QTRY_VERIFY(!_app->isActiveWindow());
        emit icon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(_app->isVisible());
        // The context menu's own click does nothing by itself.
        _app->hide();
        emit icon->activated(QSystemTrayIcon::Context);
        QVERIFY(!_app->isVisible());
    }

    void noticeRule_data()
    {
        QTest::addColumn<bool>("wasRunning");
        QTest::addColumn<bool>("wasConnected");
        QTest::addColumn<bool>("isRunning");
        QTest::addColumn<bool>("isConnected");
        QTest::addColumn<bool>("connectedThisRun");
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<bool>("noticesOn");
        QTest::addColumn<TrayIcon::Notice>("notice");
        using N = TrayIcon::Notice;
        QTest::newRow("drop, hidden")
            << true << true << true << false << true << false << true << N::Lost;
        QTest::newRow("drop, active")
            << true << true << true << false << true << true << true << N::None;
        QTest::newRow("drop, notices off")
            << true << true << true << false << true << false << false << N::None;
        QTest::newRow("back, hidden")
            << true << false << true << true << true << false << true << N::Restored;
        QTest::newRow("back, active")
            << true << false << true << true << true << true << true << N::None;
        QTest::newRow("back, notices off")
            << true << false << true << true << true << false << false << N::None;
        QTest::newRow("first connection")
            << true << false << true << true << false << false << true << N::None;
        QTest::newRow("started") << false << false << true << false << false << false << true
                                 << N::None;
        QTest::newRow("started connected")
            << false << false << true << true << false << false << true << N::None;
        QTest::newRow("stopped while connected")
            << true << true << false << false << true << false << true << N::None;
        QTest::newRow("stopped while connecting")
            << true << false << false << false << true << false << true << N::None;
        QTest::newRow("no change")
            << true << true << true << true << true << false << true << N::None;
    }

    void noticeRule()
    {
        QFETCH(bool, wasRunning);
        QFETCH(bool, wasConnected);
        QFETCH(bool, isRunning);
        QFETCH(bool, isConnected);
        QFETCH(bool, connectedThisRun);
        QFETCH(bool, windowActive);
        QFETCH(bool, noticesOn);
        QFETCH(TrayIcon::Notice, notice);
        QCOMPARE(TrayIcon::noticeFor({wasRunning, wasConnected}, {isRunning, isConnected},
                                     connectedThisRun, windowActive, noticesOn),
                 notice);
    }

    // The whole path from the agent's status to the tray's messages: one per change, only while
    // the window is away, nothing for a first connection or for the user's own stop.
    void noticesFollowTheAgent()
    {
        // The log is read often: new lines must come in while the window is away.
        auto tray = makeApp(
            true, [] { return true; }, 10ms);
        QSignalSpy messages(tray.get(), &TrayIcon::messageShown);
        _app->hide();
        runAgent(*tray, false);
        runAgent(*tray, true); // the first connection of this run
        runAgent(*tray, false);
        runAgent(*tray, true);
        QCOMPARE(messages.count(), 2);
        QCOMPARE(messages.at(0).at(0).toString(), u"连接已断开"_s);
        QCOMPARE(messages.at(1).at(0).toString(), u"已重新连接"_s);

        // New log lines alone are no change: once the service has taken them in and told the
        // tray, no message has come.
        const qint64 linesBefore = _app->agentService()->logLinesAppended();
        _agent->queue("GetLogs", R"({"logs":["x"],"offset":1})");
        QTRY_VERIFY(_app->agentService()->logLinesAppended() > linesBefore);
        QCOMPARE(messages.count(), 2);

        // While the window is the active one, the home screen says it.
        _app->showAndRaise();
        QApplication::setActiveWindow(_app.get());
        QTRY_VERIFY(_app->isActiveWindow());
        runAgent(*tray, false);
        runAgent(*tray, true);
        QCOMPARE(messages.count(), 2);

        // Switched off in the settings.
        _app->hide();
        _settings->setConnectionNotices(false);
        runAgent(*tray, false);
        QCOMPARE(messages.count(), 2);
        _settings->setConnectionNotices(true);
        runAgent(*tray, true);
        QCOMPARE(messages.count(), 3);

        _agent->setDefault("GetStatus", statusReply(false, false));
        (void)_app->agentService()->stop();
        QCOMPARE(tray->status(), AgentStatus::Stopped);
        QCOMPARE(messages.count(), 3);
    }
};

QTEST_MAIN(TestTrayIcon)
#include "tst_tray_icon.moc"
