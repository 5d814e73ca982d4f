/*
 * Runs the home screen and the agent service against a scripted agent library and checks what a
 * user would see: status text, colours, spinner, toasts, page depth and clipboard. Most tests
 * build the service from the stored preferences, put a page on it through Home, script the
 * library's replies, then click or start and read the widgets back. The agent, preferences and
 * session are members of the test class because the service that a test holds locally depends on
 * them. The forced colour scheme, the URL overrides and the library binding belong to the whole
 * process, so the fixture sets them before the tests and resets the scheme before each row.
 */
#include "pages/address_badges.h"
#include "pages/home_page.h"
#include "pages/status_indicator.h"
#include "platform/app_constants.h"
#include "services/agent_service.h"
#include "services/tarlib_ffi.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/memory_autostart.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"
#include "ui/badge.h"
#include "ui/button.h"
#include "ui/header_bar.h"
#include "ui/icon.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

// An hour is longer than any test here runs, so whatever gets this as its period does not fire by
// itself and the test decides when things happen.
constexpr auto kNever = 1h;
// A loopback address, used both as the override and as the expected server badge text, so the two
// cannot drift apart.
const QString kServer = u"http://127.0.0.1:9"_s;

// Takes the colour by value, so the caller's stays as it was. QColor compares channels at 16 bits,
// so expected values are built from a fraction: 0.10 is not equal to an 8-bit alpha of 26, though
// both look like 10 %.
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// A window as the root gives it to its screens: a page stack and a toast area.
struct Window {
    // Must stay the first member: the constructor hands its address to the stack and the toast
    // host, and as their parent it deletes them.
    QWidget frame;
    ui::PageStack* stack;
    ui::ToastHost* toasts;

    // Only the stack goes into the layout; the toast host is a plain child of the frame. It is
    // given kNever, so a toast that was raised is still up when a test reads it.
    Window() : stack(new ui::PageStack(&frame)), toasts(new ui::ToastHost(&frame, kNever))
    {
        auto* layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack);
        frame.resize(720, 560);
        frame.show();
    }
};

// Members are destroyed in reverse order, so the window goes first and takes the page with it
// while the settings and autostart given to that page still exist. The service comes from outside
// and has to outlive the Home.
struct Home {
    test::TempSettings settings;
    test::MemoryAutostart autostart;
    Window window;
    HomePage* page;
    int logouts = 0;

    explicit Home(AgentService& service)
    {
        // The logout callback holds this, which is one more reason the page must not outlive the
        // Home. The callback for URLs does nothing, so a test opens no browser.
        page = new HomePage(
            service, settings, autostart, [this] { ++logouts; }, [](const QUrl&) {});
        window.stack->setRoot(page);
    }

    // Searches the whole tree under the page by object name. The helpers below use the result
    // without a check, so a name changed in the page has to be changed here as well.
    template <typename T> T* child(const QString& name) const { return page->findChild<T*>(name); }
    ui::Button* toggle() const { return child<ui::Button>(u"toggle"_s); }
    QString statusText() const { return child<QLabel>(u"statusText"_s)->text(); }
    StatusIndicator* indicator() const { return child<StatusIndicator>(u"statusIndicator"_s); }
    ui::IconLabel* icon() const { return indicator()->icon(); }
    QVariantAnimation* spin() const { return child<QVariantAnimation>(u"spinController"_s); }
    bool isSpinning() const { return spin()->state() == QAbstractAnimation::Running; }
};

} // namespace

class TestHomePage final : public QObject {
    Q_OBJECT

private:
    // Made once in initTestCase() and kept for the whole run, as the binding is one per process;
    // between rows init() only resets it.
    std::optional<test::ScriptedAgent> _agent;
    std::optional<MemoryPreferences> _prefs;
    // Replaced on each call of service(). A service from an earlier call refers to the old session
    // and must be gone by then.
    std::optional<Session> _session;
    // For the service; each Home hands its page a settings object of its own.
    test::TempSettings _settings;

    // A service whose session has read what the store holds now.
    std::unique_ptr<AgentService> service(std::chrono::milliseconds statusPeriod = kNever)
    {
        // The session is loaded here, so a test that needs another stored token changes the
        // preferences before it calls this. Only the status period can be chosen; the last period
        // stays kNever.
        _session.emplace(*_prefs);
        test::wait(_session->load());
        return std::make_unique<AgentService>(*_session, _settings, statusPeriod, kNever);
    }

private:
    std::optional<test::RefusingDownloadServer> _noDownloads;

private slots:
    void initTestCase()
    {
        // The binding is one per process: it must meet the scripted library first.
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
        setUrlOverridesForTesting({kServer, {}});
        // Each home page starts an update check; it must never reach a real server.
        _noDownloads.emplace();
    }

    void cleanupTestCase()
    {
        _noDownloads.reset();
        setUrlOverridesForTesting({});
    }

    void init()
    {
        // Every row starts with a scripted agent back at its defaults and a store that holds a
        // token, so the toggle is able to start the agent unless the test takes the token away.
        _agent->reset();
        _prefs.emplace();
        _prefs->values().insert(u"token"_s, u"tok"_s);
        // The theme is one shared instance, and a dark row before this one would otherwise leave
        // its scheme forced.
        ui::Theme::instance()->setForcedScheme(ui::Scheme::Light);
    }

    void displayFollowsTheAgent_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("statusReply"); // empty: never started
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<HomePage::Status>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("stoppedFill"); // invalid: running, the colour at 10 %
        QTest::addColumn<QString>("toggleText");

        // Written as AARRGGBB, FF being opaque. The green is expected in both schemes, while the
        // stopped grey and its fill differ between light and dark.
        const QColor amber = QColor::fromRgba(0xFFF59E0B);
        const QColor green = QColor::fromRgba(0xFF22C55E);
        QTest::newRow("never started, light")
            << false << QByteArray() << false << false << HomePage::Status::Stopped << u"未连接"_s
            << QColor::fromRgba(0xFF64748B) << QColor::fromRgba(0xFFF1F5F9) << u"启动"_s;
        QTest::newRow("never started, dark")
            << true << QByteArray() << false << false << HomePage::Status::Stopped << u"未连接"_s
            << QColor::fromRgba(0xFF94A3B8) << QColor::fromRgba(0xFF1E293B) << u"启动"_s;
        // Running is decided before connected: a reply that claims a connection without a running
        // agent is still shown as stopped, with the stopped colours and the start button.
        QTest::newRow("connected while not running")
            << false << R"({"running":false,"connected":true})"_ba << false << true
            << HomePage::Status::Stopped << u"未连接"_s << QColor::fromRgba(0xFF64748B)
            << QColor::fromRgba(0xFFF1F5F9) << u"启动"_s;
        QTest::newRow("running, not connected")
            << false << R"({"running":true,"connected":false})"_ba << true << false
            << HomePage::Status::Connecting << u"连接中..."_s << amber << QColor() << u"停止"_s;
        QTest::newRow("running and connected")
            << false << R"({"running":true,"connected":true})"_ba << true << true
            << HomePage::Status::Connected << u"已连接"_s << green << QColor() << u"停止"_s;
        QTest::newRow("running and connected, dark")
            << true << R"({"running":true,"connected":true})"_ba << true << true
            << HomePage::Status::Connected << u"已连接"_s << green << QColor() << u"停止"_s;
    }

    void displayFollowsTheAgent()
    {
        QFETCH(bool, dark);
        QFETCH(QByteArray, statusReply);
        QFETCH(bool, running);
        QFETCH(bool, connected);
        QFETCH(HomePage::Status, shown);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        QFETCH(QColor, stoppedFill);
        QFETCH(QString, toggleText);

        ui::Theme::instance()->setForcedScheme(dark ? ui::Scheme::Dark : ui::Scheme::Light);
        // A status poll every 5 ms brings a scripted status to the page soon after the start.
        auto agent = service(5ms);
        Home home(*agent);
        if (!statusReply.isEmpty()) {
            // Scripted as the default because the status is polled again and again. The page
            // already exists at this point, so it has to learn the state from the service's
            // notifications, not from its first look; the rows with no reply cover that first
            // look.
            _agent->setDefault("GetStatus", statusReply);
            test::wait(agent->start());
            // Both flags are awaited as one condition, so a moment at which only one of them has
            // reached the row's value does not end the wait.
            QTRY_VERIFY(agent->isRunning() == running && agent->isConnected() == connected);
        }

        QCOMPARE(home.page->status(), shown);
        QCOMPARE(home.statusText(), text);
        QCOMPARE(home.page->statusColor(), color);
        QCOMPARE(home.icon()->color(), color);
        QCOMPARE(home.toggle()->text(), toggleText);
        QVERIFY(home.toggle()->isEnabled());

        // The target is where the blend is heading, whatever is drawn now. The amber row, for
        // example, expects amber at 10 % for the fill, 30 % for the border and 20 % for the glow.
        // Stopped rows replace the fill with their own solid colour but keep the 30 % border.
        const StatusIndicator::Look target = home.indicator()->targetLook();
        QCOMPARE(target.fill, stoppedFill.isValid() ? stoppedFill : withAlpha(color, 0.10));
        QCOMPARE(target.border, withAlpha(color, 0.30));
        // The glow belongs to the running states, so its colour is compared only for them.
        QCOMPARE(home.indicator()->hasGlow(), running);
        if (running)
            QCOMPARE(target.glow, withAlpha(color, 0.20));

        // The blend takes 400 ms and ends exactly on the target.
        auto* blend = home.indicator()->findChild<QVariantAnimation*>(u"lookAnimation"_s);
        QCOMPARE(blend->duration(), 400);
        // Jumping to the end makes the animation deliver its last value without 400 ms of real
        // waiting.
        blend->setCurrentTime(blend->duration());
        QCOMPARE(home.indicator()->look().fill, target.fill);
        QCOMPARE(home.indicator()->look().border, target.border);
        // Compared by alpha alone, since a stopped row has no glow and its colour was not checked
        // above.
        QCOMPARE(home.indicator()->look().glow.alpha(), target.glow.alpha());

        // Of the three states only Connecting turns the icon. The angle is awaited there, because
        // right after the start it can still be 0; in the other states it must be exactly 0 at
        // once.
        const bool turning = shown == HomePage::Status::Connecting;
        QCOMPARE(home.isSpinning(), turning);
        QCOMPARE(home.spin()->duration(), 1000);
        if (turning)
            QTRY_VERIFY(home.icon()->rotation() > 0);
        else
            QCOMPARE(home.icon()->rotation(), 0.0);
    }

    // Waits for an angle above 0 before the connection comes, so the zeros at the end prove a
    // reset and not a loader that never moved. Both the animation's value and the icon's rotation
    // are checked, as either could keep the last angle.
    void connectedStopsTheLoaderAtZero()
    {
        auto agent = service(5ms);
        Home home(*agent);
        _agent->setDefault("GetStatus", R"({"running":true,"connected":false})");
        test::wait(agent->start());
        QVERIFY(home.isSpinning());
        QTRY_VERIFY(home.icon()->rotation() > 0);

        // No second start is needed: the next poll reads the changed default.
        _agent->setDefault("GetStatus", R"({"running":true,"connected":true})");
        QTRY_COMPARE(home.page->status(), HomePage::Status::Connected);
        QVERIFY(!home.isSpinning());
        QCOMPARE(home.spin()->currentValue().toReal(), 0.0);
        QCOMPARE(home.icon()->rotation(), 0.0);
        QCOMPARE(home.icon()->name(), u"circle-check"_s);
    }

    void errorRepliesShowTheDestructiveToast_data()
    {
        QTest::addColumn<bool>("runningBefore");
        QTest::addColumn<QByteArray>("exportName");
        QTest::addColumn<QByteArray>("reply"); // null: a null pointer, which the binding refuses
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("runningAfter");

        QTest::newRow("start refused") << false << "StartAgent"_ba
                                       << R"({"error":"令牌无效"})"_ba << u"令牌无效"_s << false;
        // A reply may carry a status and an error together; the agent then counts as running, and
        // the error is shown all the same.
        QTest::newRow("start with status and error")
            << false << "StartAgent"_ba
            << R"({"status":"started","error":"部分地址不可用"})"_ba << u"部分地址不可用"_s << true;
        // The markup has to come back from the toast exactly as the library sent it. A refused
        // stop leaves the agent running, so the button still offers to stop it.
        QTest::newRow("stop refused")
            << true << "StopAgent"_ba
            << R"({"error":"<b>停止失败</b>"})"_ba << u"<b>停止失败</b>"_s << true;
        // The library's text is shown as outside text: the token hidden in any form, on one line.
        QTest::newRow("start refused naming the token")
            << false << "StartAgent"_ba
            << R"({"error":"令牌 TOK 无效\u2028?t=%74%6F%6B"})"_ba << u"令牌 *** 无效 ?t=***"_s
            << false;
        // A reply that cannot be read changes nothing about the state: stopped stays stopped here,
        // and running stays running in the next row.
        QTest::newRow("start unreadable") << false << "StartAgent"_ba << QByteArray()
                                          << u"代理库的 StartAgent 返回了空指针"_s << false;
        QTest::newRow("stop unreadable") << true << "StopAgent"_ba << QByteArray()
                                         << u"代理库的 StopAgent 返回了空指针"_s << true;
    }

    void errorRepliesShowTheDestructiveToast()
    {
        QFETCH(bool, runningBefore);
        QFETCH(QByteArray, exportName);
        QFETCH(QByteArray, reply);
        QFETCH(QString, toast);
        QFETCH(bool, runningAfter);

        auto agent = service();
        Home home(*agent);
        // This start runs on the agent's ordinary reply. The scripted one is queued afterwards and
        // is met by the click.
        if (runningBefore)
            test::wait(agent->start());
        // Tested with isNull() because an empty QByteArray that is not null would be a real reply
        // of no bytes, not a null pointer.
        if (reply.isNull())
            _agent->queueNull(exportName.constData());
        else
            _agent->queue(exportName.constData(), reply);

        home.toggle()->click();

        QTRY_VERIFY(home.window.toasts->isVisible());
        QCOMPARE(home.window.toasts->text(), toast);
        QCOMPARE(home.window.toasts->variant(), ui::ToastHost::Variant::Destructive);
        QCOMPARE(agent->isRunning(), runningAfter);
        QCOMPARE(home.toggle()->text(), runningAfter ? u"停止"_s : u"启动"_s);
        // A failed toggle stays on the home screen, unlike a missing token, which pushes the
        // settings page.
        QCOMPARE(home.window.stack->depth(), 1);
    }

    void successfulToggleShowsNoToast()
    {
        auto agent = service();
        Home home(*agent);
        home.toggle()->click();
        QTRY_VERIFY(agent->isRunning());
        QCOMPARE(home.toggle()->text(), u"停止"_s);
        QCOMPARE(home.toggle()->variant(), ui::Button::Variant::Destructive);
        QCOMPARE(home.toggle()->iconName(), u"square"_s);

        // Starting had to be awaited, but stopping is complete when click() returns, so the state
        // is read without waiting.
        home.toggle()->click();
        QVERIFY(!agent->isRunning());
        QCOMPARE(home.toggle()->text(), u"启动"_s);
        QCOMPARE(home.toggle()->variant(), ui::Button::Variant::Primary);
        QCOMPARE(home.toggle()->iconName(), u"play"_s);
        QVERIFY(!home.window.toasts->isVisible());
        QCOMPARE(_agent->calls("StartAgent"), 1);
        QCOMPARE(_agent->calls("StopAgent"), 1);
    }

    void missingTokenOpensSettingsInsteadOfStarting_data()
    {
        QTest::addColumn<QString>("token"); // null: never stored
        QTest::newRow("no token") << QString();
        QTest::newRow("empty token") << u""_s;
    }

    void missingTokenOpensSettingsInsteadOfStarting()
    {
        QFETCH(QString, token);
        // init() stored a token, so it is taken out first; a null column then leaves the key
        // absent altogether. This has to happen before service(), which loads the session.
        _prefs->values().remove(u"token"_s);
        if (!token.isNull())
            _prefs->values().insert(u"token"_s, token);
        auto agent = service();
        Home home(*agent);
        QVERIFY(agent->config().token.isEmpty());

        home.toggle()->click();

        QCOMPARE(home.window.toasts->text(), u"请先配置服务器和令牌"_s);
        QCOMPARE(home.window.toasts->variant(), ui::ToastHost::Variant::Destructive);
        QCOMPARE(home.window.stack->depth(), 2);
        QCOMPARE(home.window.stack->currentPage()->objectName(), u"configPage"_s);
        // No call at all shows that the token is checked before the library is asked, not that the
        // library refused.
        QCOMPARE(_agent->calls("StartAgent"), 0);
        QVERIFY(!agent->isRunning());
        QCOMPARE(home.toggle()->text(), u"启动"_s);
    }

    void headerOpensSettingsAndLogsOut()
    {
        auto agent = service();
        Home home(*agent);
        QCOMPARE(home.page->findChild<ui::HeaderBar*>()->title(), u"Tarvik"_s);

        home.child<ui::Button>(u"settings"_s)->click();
        QCOMPARE(home.window.stack->depth(), 2);
        QCOMPARE(home.window.stack->currentPage()->objectName(), u"configPage"_s);
        QVERIFY(!home.window.toasts->isVisible());
        home.window.stack->pop();
        // The same page object has to come back, not a new one built in its place.
        QCOMPARE(home.window.stack->currentPage(), home.page);

        // Signing out is left to the callback the page was built with; here it only counts.
        home.child<ui::Button>(u"logout"_s)->click();
        QCOMPARE(home.logouts, 1);
    }

    void unreadableVersionKeepsTheHomeScreen()
    {
        auto agent = service();
        Home home(*agent);
        // Queued once the page is up, so that opening the settings is what meets the null pointer.
        // The failure ends in a toast and no page is pushed.
        _agent->queueNull("GetVersion");

        home.child<ui::Button>(u"settings"_s)->click();

        QCOMPARE(home.window.stack->depth(), 1);
        QCOMPARE(home.window.toasts->variant(), ui::ToastHost::Variant::Destructive);
        QCOMPARE(home.window.toasts->text(), u"代理库的 GetVersion 返回了空指针"_s);
    }

    void serverAndAddressesComeFromTheConfiguration()
    {
        auto agent = service();
        Home home(*agent);
        const AgentConfig& config = agent->config();
        QCOMPARE(config.server, kServer);

        auto* server = home.child<ui::Badge>(u"serverBadge"_s);
        QCOMPARE(server->text(), kServer);
        QCOMPARE(server->variant(), ui::Badge::Variant::Outline);
        QVERIFY(!server->isHidden());
        QVERIFY(!server->isClickable());

        // Compared with the configuration and not with fixed addresses. The list may be empty, in
        // which case no badge is expected and the row that holds them is hidden.
        QStringList shown;
        for (ui::Badge* badge : home.page->findChildren<ui::Badge*>(u"addressBadge"_s))
            shown << badge->text();
        QCOMPARE(shown, config.connectIp);
        QCOMPARE(home.child<AddressBadges>(u"addressBadges"_s)->isHidden(),
                 config.connectIp.isEmpty());
    }

    void addressBadgesCopyOnClick()
    {
        // The badges are tested on their own in a window, with no agent service: the addresses are
        // handed to them directly.
        Window window;
        auto* badges = new AddressBadges(window.stack);
        window.stack->setRoot(badges);
        badges->setAddresses({u"192.168.1.23"_s, u"10.0.0.5"_s});
        QTRY_VERIFY(badges->isVisible());

        const QList<ui::Badge*> list = badges->findChildren<ui::Badge*>(u"addressBadge"_s);
        QCOMPARE(list.size(), 2);
        for (ui::Badge* badge : list) {
            QCOMPARE(badge->variant(), ui::Badge::Variant::Secondary);
            QCOMPARE(badge->toolTip(), u"点击复制"_s);
            QCOMPARE(badge->cursor().shape(), Qt::PointingHandCursor);
        }
        // Centred, 8 units apart, on one line.
        QTRY_VERIFY(list[1]->geometry().left() > list[0]->geometry().right());
        // QRect::right() is the last unit inside the rectangle, hence the extra 1. A badge at 100
        // that is 50 wide has its right at 149; the next one at 158 gives 158 - 149 - 1 = 8.
        QCOMPARE(list[1]->geometry().left() - list[0]->geometry().right() - 1, 8);
        const int leftRoom = list[0]->geometry().left();
        // The same correction applies at the right edge. An odd remainder cannot be halved evenly,
        // so the two sides may differ by 1.
        const int rightRoom = badges->width() - list[1]->geometry().right() - 1;
        QVERIFY(qAbs(leftRoom - rightRoom) <= 1);

        // Both badges are clicked, so each is shown to copy its own address, and the second click
        // has to replace both the clipboard and the toast text.
        QTest::mouseClick(list[0], Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"192.168.1.23"_s);
        QTest::mouseClick(list[1], Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"10.0.0.5"_s);
        QVERIFY(window.toasts->isVisible());
        QCOMPARE(window.toasts->text(), u"已复制 10.0.0.5"_s);
        QCOMPARE(window.toasts->variant(), ui::ToastHost::Variant::Normal);

        badges->setAddresses({});
        // Delivers pending deleteLater() calls now; without this, badges already given up could
        // still be found as children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(badges->isHidden());
        QVERIFY(badges->findChildren<ui::Badge*>().isEmpty());
    }

    void notificationAfterThePageIsGoneIsIgnored()
    {
        auto agent = service();
        QSignalSpy changed(agent.get(), &AgentService::changed);
        {
            Home home(*agent);
            _agent->setDefault("GetStatus", R"({"running":true,"connected":false})");
            test::wait(agent->start());
            // The page is destroyed while its spinner runs, so the teardown is tested in the
            // middle of an animation.
            QVERIFY(home.isSpinning());
        }
        // The page and its animation are gone; these notifications must find nobody.
        QCOMPARE(agent->stop().contains("status"), true);
        agent->reloadConfig();
        // Three notifications over the start, the stop and the reload: the signal did go out after
        // the page was gone, so the test did not pass for lack of one.
        QCOMPARE(changed.count(), 3);
    }
};

// Widgets need the QApplication made here. The moc output is included below because the class with
// Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestHomePage)
#include "tst_home_page.moc"
