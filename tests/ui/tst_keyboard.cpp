// Every flow done with the keyboard alone: Tab and Shift+Tab in the order the screen shows its
// controls, Space and Enter to press, Escape to close the dialog and leave the settings page.
// Keys go where a real key press goes: to the widget that has the keyboard focus.
#include "pages/address_badges.h"
#include "pages/config_page.h"
#include "pages/home_page.h"
#include "platform/app_constants.h"
#include "services/agent_service.h"
#include "services/session.h"
#include "services/tarlib_ffi.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/login_env.h"
#include "support/memory_autostart.h"
#include "support/page_window.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include <nlohmann/json.hpp>
#include <optional>

using namespace Qt::StringLiterals;
using namespace tarvik;
using test::LoginEnv;
using test::ScriptedReply;

namespace {

const QString kServer = u"http://127.0.0.1:9"_s;
const QString kAddress = u"192.0.2.7"_s;

QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : u"<nothing>"_s;
}

void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    QVERIFY2(target, "no widget has the keyboard focus");
    QTest::keyClick(target, k, modifiers);
}

void type(const QString& text)
{
    QTest::keyClicks(QApplication::focusWidget(), text);
}

// The names of the controls that Tab (or Shift+Tab) visits from the focused one, `count` steps.
QStringList walkFocus(int count, bool backwards = false)
{
    QStringList seen;
    for (int i = 0; i < count; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                        backwards ? Qt::ShiftModifier : Qt::NoModifier);
        seen << focusName();
    }
    return seen;
}

void scriptConsole(test::ScriptedHttpServer& server)
{
    const ScriptedReply signedIn{.status = 200,
                                 .headers = {{"Set-Cookie", "session=abc; Path=/; HttpOnly"}},
                                 .body = R"({"user":{"id":"u1"}})",
                                 .contentType = test::kJson};
    server.reply("POST", "/api/auth/sign-in/email", signedIn);
    server.reply("POST", "/api/auth/sign-up/email", signedIn);
    server.reply("POST", "/api/auth/sign-in/email-otp", signedIn);
    server.reply("POST", "/api/auth/email-otp/send-verification-otp",
                 {.status = 200, .body = "{}", .contentType = test::kJson});
    server.reply("POST", "/api/node/group/local",
                 {.status = 200, .body = R"({"token":"node-token"})", .contentType = test::kJson});
}

// The JSON body of the only request to `path`.
nlohmann::json bodyOf(const LoginEnv& env, const QByteArray& path)
{
    for (const test::RecordedRequest& r : env.server.requests())
        if (r.path == path)
            return nlohmann::json::parse(r.body.toStdString());
    return nullptr;
}

} // namespace

class TestKeyboard final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> _agent;

    // A login screen in an active window with the keyboard on it.
    static LoginPage* openLogin(LoginEnv& env)
    {
        scriptConsole(env.server);
        LoginPage* page = env.open();
        QApplication::setActiveWindow(page);
        if (!QTest::qWaitForWindowActive(page))
            qWarning("the login window did not become active");
        return page;
    }

private slots:
    void initTestCase()
    {
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
    }

    void cleanupTestCase() {}

    void init()
    {
        _agent->reset();
        _agent->setDefault("GetVersion", "1.2.3");
    }

    // The focus starts on the e-mail field and Tab runs through the controls top to bottom,
    // Shift+Tab the other way, in each tab and mode.
    void loginFocusOrderFollowsTheLayout()
    {
        LoginEnv env;
        openLogin(env);
        QTRY_COMPARE(focusName(), u"email"_s);
        const QStringList signIn{u"password"_s,     u"submitPassword"_s, u"modeSwitch"_s,
                                 u"tab_password"_s, u"tab_otp"_s,        u"email"_s};
        QCOMPARE(walkFocus(6), signIn);
        QStringList back = signIn;
        std::reverse(back.begin(), back.end());
        back = back.mid(1) << u"email"_s;
        QCOMPARE(walkFocus(6, true), back);

        key(Qt::Key_Tab, Qt::ShiftModifier); // tab_otp
        key(Qt::Key_Space);
        QVERIFY(env.shown("code"));
        QCOMPARE(focusName(), u"tab_otp"_s);
        QCOMPARE(walkFocus(5), (QStringList{u"email"_s, u"code"_s, u"sendCode"_s, u"tab_password"_s,
                                            u"tab_otp"_s}));
        // Enter selects a tab as well.
        key(Qt::Key_Tab, Qt::ShiftModifier);
        key(Qt::Key_Return);
        QVERIFY(env.shown("password"));
    }

    void passwordSignIn()
    {
        LoginEnv env;
        openLogin(env);
        QTRY_COMPARE(focusName(), u"email"_s);
        type(u"ada@example.org"_s);
        key(Qt::Key_Tab);
        type(u"secret-1"_s);
        key(Qt::Key_Tab);
        QCOMPARE(focusName(), u"submitPassword"_s);
        key(Qt::Key_Space);
        QTRY_COMPARE(env.successes, 1);
        const nlohmann::json body = bodyOf(env, "/api/auth/sign-in/email");
        QCOMPARE(body.value("email", ""), "ada@example.org");
        QCOMPARE(body.value("password", ""), "secret-1");
    }

    void registration()
    {
        LoginEnv env;
        openLogin(env);
        QTRY_COMPARE(focusName(), u"email"_s);
        type(u"ada@example.org"_s);
        QCOMPARE(walkFocus(3), (QStringList{u"password"_s, u"submitPassword"_s, u"modeSwitch"_s}));
        key(Qt::Key_Return);
        QVERIFY(env.shown("name"));
        QCOMPARE(focusName(), u"modeSwitch"_s);
        QCOMPARE(walkFocus(3, true), (QStringList{u"submitPassword"_s, u"password"_s, u"name"_s}));
        type(u"Ada"_s);
        key(Qt::Key_Tab);
        type(u"secret-1"_s);
        key(Qt::Key_Return); // Enter in the password field submits
        QTRY_COMPARE(env.successes, 1);
        const nlohmann::json body = bodyOf(env, "/api/auth/sign-up/email");
        QCOMPARE(body.value("name", ""), "Ada");
        QCOMPARE(body.value("password", ""), "secret-1");
    }

    void codeSignIn()
    {
        LoginEnv env;
        openLogin(env);
        QTRY_COMPARE(focusName(), u"email"_s);
        type(u"ada@example.org"_s);
        key(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(focusName(), u"tab_otp"_s);
        key(Qt::Key_Space);
        QCOMPARE(walkFocus(3), (QStringList{u"email"_s, u"code"_s, u"sendCode"_s}));
        key(Qt::Key_Space);
        QTRY_COMPARE(env.server.requestCount("POST", "/api/auth/email-otp/send-verification-otp"),
                     1);
        QTRY_COMPARE(env.button("sendCode")->text(), u"60s"_s);
        // The send button is counting down; the keyboard waits in the code field, not lost.
        QCOMPARE(focusName(), u"code"_s);
        type(u"123456"_s);
        key(Qt::Key_Tab);
        QCOMPARE(focusName(), u"submitOtp"_s);
        key(Qt::Key_Return);
        QTRY_COMPARE(env.successes, 1);
        const nlohmann::json body = bodyOf(env, "/api/auth/sign-in/email-otp");
        QCOMPARE(body.value("otp", ""), "123456");
    }

    // Start and stop, copying an address, settings with the update dialog, and log-out.
    void homeAndSettings()
    {
        setUrlOverridesForTesting({kServer, {}});
        test::DownloadServer downloads;
        downloads.setVersionFile("1.2.3"); // the home screen's own check finds nothing new
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);
        Session agentSession(prefs);
        test::wait(agentSession.load());
        test::TempSettings settings;
        test::MemoryAutostart autostart;
        AgentService agent(agentSession, settings, std::chrono::hours(1), std::chrono::hours(1));
        QTRY_VERIFY(!agent.config().token.isEmpty());
        int logouts = 0;
        {
            test::PageWindow window;
            test::RecordingOpener opener;
            auto* home = new HomePage(
                agent, settings, autostart, [&] { ++logouts; }, opener.opener());
            window.stack->setRoot(home);
            home->findChild<AddressBadges*>()->setAddresses({kAddress, u"10.0.0.5"_s});
            QVERIFY(QTest::qWaitForWindowActive(&window.window));

            QTRY_COMPARE(focusName(), u"toggle"_s);
            QCOMPARE(walkFocus(5), (QStringList{u"settings"_s, u"logout"_s, u"addressBadge"_s,
                                                u"addressBadge"_s, u"toggle"_s}));
            key(Qt::Key_Space);
            QTRY_VERIFY(agent.isRunning());
            QCOMPARE(focusName(), u"toggle"_s);
            key(Qt::Key_Return);
            QVERIFY(!agent.isRunning());

            QCOMPARE(focusName(), u"toggle"_s);
            // A start lists the machine's own addresses; put the test's back.
            home->findChild<AddressBadges*>()->setAddresses({kAddress, u"10.0.0.5"_s});
            QTRY_VERIFY(home->findChild<QLabel*>(u"addressBadge"_s)->isVisible());
            key(Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(focusName(), u"addressBadge"_s);
            QCOMPARE(qobject_cast<QLabel*>(QApplication::focusWidget())->text(), u"10.0.0.5"_s);
            key(Qt::Key_Return);
            QCOMPARE(QGuiApplication::clipboard()->text(), u"10.0.0.5"_s);
            QCOMPARE(window.toasts->text(), u"已复制 10.0.0.5"_s);
            QCOMPARE(focusName(), u"addressBadge"_s); // the toast does not take the focus

            QCOMPARE(walkFocus(3, true),
                     (QStringList{u"addressBadge"_s, u"logout"_s, u"settings"_s}));
            key(Qt::Key_Space);
            QCOMPARE(window.stack->currentPage()->objectName(), u"configPage"_s);
            QCOMPARE(focusName(), u"back"_s);
            QCOMPARE(walkFocus(12),
                     (QStringList{u"autostartSwitch"_s, u"connectAtStartSwitch"_s,
                                  u"connectionNoticesSwitch"_s, u"minimizeToTraySwitch"_s,
                                  u"tab_system"_s, u"tab_zh_CN"_s, u"tab_en"_s, u"updateRow"_s,
                                  u"websiteRow"_s, u"logsRow"_s, u"diagnosticsRow"_s, u"back"_s}));
            QCOMPARE(walkFocus(8),
                     (QStringList{u"autostartSwitch"_s, u"connectAtStartSwitch"_s,
                                  u"connectionNoticesSwitch"_s, u"minimizeToTraySwitch"_s,
                                  u"tab_system"_s, u"tab_zh_CN"_s, u"tab_en"_s, u"updateRow"_s}));

            // The home screen's own check must have been answered before the file changes,
            // or it finds the new version too and opens a second dialog.
            QTRY_COMPARE(downloads.versionRequests(), 1);
            downloads.setVersionFile("1.2.4");
            key(Qt::Key_Return);
            QTRY_COMPARE(window.openDialogs().size(), 1);
            ui::Dialog* dialog = window.openDialogs().first();
            QTRY_COMPARE(QApplication::activeWindow(), dialog);
            QCOMPARE(focusName(), u"later"_s);
            QCOMPARE(walkFocus(2), (QStringList{u"download"_s, u"later"_s}));
            key(Qt::Key_Escape);
            QTRY_VERIFY(window.openDialogs().isEmpty());
            QVERIFY(opener.opened->empty());
            // A window manager hands the activation back to the main window; offscreen has none.
            QApplication::setActiveWindow(&window.window);
            QCOMPARE(window.stack->currentPage()->objectName(), u"configPage"_s);

            // Again, and this time download with the keyboard.
            QTRY_COMPARE(focusName(), u"updateRow"_s);
            key(Qt::Key_Space);
            QTRY_COMPARE(window.openDialogs().size(), 1);
            QTRY_COMPARE(QApplication::activeWindow(), window.openDialogs().first());
            key(Qt::Key_Tab);
            key(Qt::Key_Return);
            QTRY_VERIFY(window.openDialogs().isEmpty());
            QCOMPARE(opener.opened->size(), 1u);
            QApplication::setActiveWindow(&window.window);
            QTRY_COMPARE(focusName(), u"updateRow"_s);

            key(Qt::Key_Tab);
            QCOMPARE(focusName(), u"websiteRow"_s);
            key(Qt::Key_Space);
            QCOMPARE(opener.opened->size(), 2u);
            QCOMPARE(opener.opened->back(), QUrl(consoleBaseUrl()));

            // Escape leaves the settings page; the focus is back where the user left home.
            key(Qt::Key_Escape);
            QCOMPARE(window.stack->currentPage(), home);
            QCOMPARE(focusName(), u"settings"_s);
            key(Qt::Key_Tab);
            QCOMPARE(focusName(), u"logout"_s);
            key(Qt::Key_Space);
            QCOMPARE(logouts, 1);
        }
        agent.dispose();
        setUrlOverridesForTesting({});
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
