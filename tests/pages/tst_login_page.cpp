// The login screen's three console actions: validation, what reaches the console, how failures
// are shown, the shared busy flag, the resend countdown and tear-down while a request runs.
#include "support/login_env.h"

#include <QTest>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;
using test::LoginEnv;
using test::ScriptedReply;

namespace {

// Drives the login page through LoginEnv against a scripted HTTP server, and checks both the
// requests that arrive and what the screen shows. A typical test scripts its replies, opens the
// page, waits for the site configuration to be answered, starts an action with start() and waits
// for idle(). The order matters: scriptSuccess() lays down good replies for the whole chain, and a
// test then scripts its special reply over one path. A sign-in takes two requests, the action's
// own and then the node group request whose token ends up in the preferences; sending a code takes
// one.
const QByteArray kSignIn = "/api/auth/sign-in/email";
const QByteArray kSignUp = "/api/auth/sign-up/email";
const QByteArray kOtpSignIn = "/api/auth/sign-in/email-otp";
const QByteArray kSendOtp = "/api/auth/email-otp/send-verification-otp";
const QByteArray kNodeGroup = "/api/node/group/local";
const QByteArray kSiteConfig = "/api/system/config/site";

// The four ways a user starts a console action on the screen.
enum class Action { SignIn, Register, SendCode, CodeSignIn };

QByteArray pathOf(Action action)
{
    switch (action) {
    case Action::SignIn:
        return kSignIn;
    case Action::Register:
        return kSignUp;
    case Action::SendCode:
        return kSendOtp;
    case Action::CodeSignIn:
        return kOtpSignIn;
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks a case.
    // Reaching this point with some other value would be undefined behaviour.
    Q_UNREACHABLE();
}

// Gives every POST the four actions lead to a good reply, the node group step after a sign-in
// included. Call it before scripting a special reply: the tests count on the later reply for the
// same path being the one served.
void scriptSuccess(test::ScriptedHttpServer& server)
{
    const ScriptedReply signedIn{.status = 200,
                                 .headers = {{"Set-Cookie", "session=abc; Path=/; HttpOnly"}},
                                 .body = R"({"user":{"id":"u1"}})",
                                 .contentType = test::kJson};
    server.reply("POST", kSignIn, signedIn);
    server.reply("POST", kSignUp, signedIn);
    server.reply("POST", kOtpSignIn, signedIn);
    server.reply("POST", kSendOtp, {.status = 200, .body = "{}", .contentType = test::kJson});
    // This token is what a completed sign-in leaves in the preferences under "token"; several
    // tests compare against the same text, so change them together.
    server.reply("POST", kNodeGroup,
                 {.status = 200, .body = R"({"token":"node-token"})", .contentType = test::kJson});
}

// Fills the fields the action reads and starts it the way a user would. The code sign-in is
// started with Enter in the code field: its button stays disabled until a code was sent.
void start(LoginEnv& env, Action action, const QString& email, const QString& password,
           const QString& name, const QString& code)
{
    // The e-mail field is shared by both tabs, so it can be filled before the tab or mode is
    // chosen.
    env.type("email", email);
    switch (action) {
    case Action::SignIn:
        env.type("password", password);
        // The name field is hidden in sign-in mode, yet it is filled on purpose: the tests then
        // show that a hidden name neither blocks the sign-in nor reaches the request body.
        env.type("name", name);
        env.click(env.button("submitPassword"));
        break;
    case Action::Register:
        // Counts on the page still being in the sign-in mode it opens with; this click is what
        // turns the form into the register form.
        env.click(env.button("modeSwitch"));
        env.type("password", password);
        env.type("name", name);
        env.click(env.button("submitPassword"));
        break;
    case Action::SendCode:
        env.click(env.tab("otp"));
        env.click(env.button("sendCode"));
        break;
    case Action::CodeSignIn:
        env.click(env.tab("otp"));
        env.type("code", code);
        env.pressEnter("code");
        break;
    }
}

// Throws if the body is not valid JSON, so callers get either a parsed value or an exception, not
// an empty object.
nlohmann::json bodyOf(const test::RecordedRequest& request)
{
    return nlohmann::json::parse(request.body.toStdString());
}

// Gives "<missing>" for a member that is absent or not a string, so a failed comparison prints
// something readable instead of throwing. An empty string in the body stays distinguishable from a
// missing one.
QString member(const nlohmann::json& body, const char* name)
{
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                               : u"<missing>"_s;
}

// Reads one button for all four actions, which works because they share the busy flag, even when
// that button is on the hidden tab. It is also true before anything has started, so waiting on it
// means something only because an action sets the flag before start() returns.
bool idle(const LoginEnv& env)
{
    return env.button("submitPassword")->isEnabled() && !env.button("submitPassword")->isBusy();
}

} // namespace

// Lets the test columns carry an Action through Qt's meta-type system. The macro specialises a Qt
// template and so has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Action)

class TestLoginPage : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order they are declared here. A slot whose name ends in
    // _data is not a test itself: it supplies the rows for the slot of the same name without the
    // suffix.
    void opensInSignInMode();
    void validation_data();
    void validation();
    void actionOutcome_data();
    void actionOutcome();
    void busyFlagIsShared_data();
    void busyFlagIsShared();
    void tabAndModeSwitchClearOnlyTheError();
    void codeRequestStartsCountdownAtOnce_data();
    void codeRequestStartsCountdownAtOnce();
    void countdownRunsDown_data();
    void countdownRunsDown();
    void tearDownDuringRequest_data();
    void tearDownDuringRequest();
    void heldOrOversizedReplyEndsTheAction_data();
    void heldOrOversizedReplyEndsTheAction();
    void unreadableNodeGroupReplyNeverShowsItsToken_data();
    void unreadableNodeGroupReplyNeverShowsItsToken();
};

// Walks the page through its three faces, sign-in, code and register, checking which fields are
// visible and how the buttons read. It sends no action, so no replies need scripting.
void TestLoginPage::opensInSignInMode()
{
    LoginEnv env;
    env.open();
    QCOMPARE(env.tab("password")->isChecked(), true);
    QVERIFY(env.shown("password"));
    QVERIFY(!env.shown("name"));
    QVERIFY(!env.shown("code"));
    QVERIFY(env.field("password")->isObscured());
    QCOMPARE(env.button("submitPassword")->text(), u"登录"_s);
    QCOMPARE(env.button("modeSwitch")->text(), u"没有账户？去注册"_s);
    QVERIFY(!env.shown(env.errorLine()));

    env.click(env.tab("otp"));
    QVERIFY(env.shown("code"));
    QVERIFY(!env.shown("password"));
    QVERIFY(env.shown("email"));
    QCOMPARE(env.button("sendCode")->text(), u"发送"_s);
    QVERIFY(env.button("sendCode")->isEnabled());
    QVERIFY(!env.button("submitOtp")->isEnabled());

    env.click(env.tab("password"));
    env.click(env.button("modeSwitch"));
    QVERIFY(env.shown("name"));
    QCOMPARE(env.button("submitPassword")->text(), u"注册"_s);
    QCOMPARE(env.button("modeSwitch")->text(), u"已有账户？去登录"_s);
}

// Each row gives the raw text of the fields and either an expected message with sent false, or an
// empty message with sent true. Rows of pure white space sit beside the empty ones because both
// have to count as not filled in.
void TestLoginPage::validation_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("error"); // empty: the action goes through
    QTest::addColumn<bool>("sent");

    const QString fill = u"请填写所有必填项"_s;
    QTest::newRow("sign-in, all empty") << Action::SignIn << ""
                                        << ""
                                        << ""
                                        << "" << fill << false;
    QTest::newRow("sign-in, blank e-mail") << Action::SignIn << " \t "
                                           << "pw"
                                           << ""
                                           << "" << fill << false;
    QTest::newRow("sign-in, blank password") << Action::SignIn << "a@b.c"
                                             << "   "
                                             << ""
                                             << "" << fill << false;
    // The same kind of blank name that stops a registration further down must not matter here,
    // since the user cannot see the field.
    QTest::newRow("sign-in ignores the hidden name") << Action::SignIn << "a@b.c"
                                                     << "pw"
                                                     << "   "
                                                     << ""
                                                     << "" << true;
    // Everything is missing here, so the expected message settles the order of the checks: e-mail
    // and password are reported before the name.
    QTest::newRow("register, all empty: fields before name") << Action::Register << ""
                                                             << ""
                                                             << ""
                                                             << "" << fill << false;
    QTest::newRow("register, blank name") << Action::Register << "a@b.c"
                                          << "pw"
                                          << "  "
                                          << "" << u"请输入姓名"_s << false;
    QTest::newRow("register, no name") << Action::Register << "a@b.c"
                                       << "pw"
                                       << ""
                                       << "" << u"请输入姓名"_s << false;
    QTest::newRow("register, complete") << Action::Register << "a@b.c"
                                        << "pw"
                                        << "Ann"
                                        << ""
                                        << "" << true;
    QTest::newRow("send code, empty e-mail") << Action::SendCode << ""
                                             << ""
                                             << ""
                                             << "" << u"请输入邮箱"_s << false;
    // U+3000 is the full-width space that Chinese input methods type, so the blank test has to
    // cover Unicode spaces and not just ASCII ones.
    QTest::newRow("send code, blank e-mail") << Action::SendCode << u"\u3000 "_s << ""
                                             << ""
                                             << "" << u"请输入邮箱"_s << false;
    QTest::newRow("send code") << Action::SendCode << "a@b.c"
                               << ""
                               << ""
                               << ""
                               << "" << true;
    const QString both = u"请填写邮箱和验证码"_s;
    QTest::newRow("code sign-in, no code") << Action::CodeSignIn << "a@b.c"
                                           << ""
                                           << ""
                                           << "" << both << false;
    QTest::newRow("code sign-in, blank code") << Action::CodeSignIn << "a@b.c"
                                              << ""
                                              << ""
                                              << "  " << both << false;
    QTest::newRow("code sign-in, no e-mail") << Action::CodeSignIn << ""
                                             << ""
                                             << ""
                                             << "123456" << both << false;
    // Two digits are enough: the page checks neither the length of the code nor whether one was
    // requested, and leaves the verdict to the console.
    QTest::newRow("code sign-in before any code was requested") << Action::CodeSignIn << "a@b.c"
                                                                << ""
                                                                << ""
                                                                << "12"
                                                                << "" << true;
}

// The two kinds of row are checked differently. A request needs the event loop to reach the
// server, so those rows poll; a validation failure is settled within the click or key press, so
// its message is read at once.
void TestLoginPage::validation()
{
    QFETCH(Action, action);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(QString, error);
    QFETCH(bool, sent);

    LoginEnv env;
    scriptSuccess(env.server);
    env.open();
    // The page makes this request by itself when it opens. Having it answered first leaves the
    // action as the one thing that could add to the URL count below.
    QVERIFY(env.waitForReplies(1)); // the site configuration

    start(env, action, email, password, name, code);
    if (sent) {
        QTRY_COMPARE(env.server.requestCount("POST", pathOf(action)), 1);
        QTRY_VERIFY(idle(env));
        QCOMPARE(env.error(), QString());
    } else {
        QCOMPARE(env.error(), error);
        QVERIFY(idle(env)); // a validation failure never sets the busy flag
        // A request is handed to the client the moment it is started: none was.
        QCOMPARE(env.network.urls.size(), 1); // the site configuration alone
    }
}

// Crosses four actions with three outcomes into twelve rows, named for example "send code, api".
void TestLoginPage::actionOutcome_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("outcome"); // "ok", "api", "network"
    for (const auto& [action, label] :
         {std::pair{Action::SignIn, "sign-in"}, std::pair{Action::Register, "register"},
          std::pair{Action::SendCode, "send code"},
          std::pair{Action::CodeSignIn, "code sign-in"}}) {
        for (const char* outcome : {"ok", "api", "network"})
            QTest::addRow("%s, %s", label, outcome) << action << QString::fromLatin1(outcome);
    }
}

// Runs an action to its end and checks the request body, the error line, the success count, the
// stored token and the state of the form afterwards.
void TestLoginPage::actionOutcome()
{
    QFETCH(Action, action);
    QFETCH(QString, outcome);

    LoginEnv env;
    scriptSuccess(env.server);
    // The tags are part of the test: the error line has to give back the console's message
    // character for character, markup included.
    const QString apiMessage = u"邮箱或密码错误 <b>请重试</b>"_s;
    QString expectedError;
    if (outcome == u"api"_s) {
        // The JSON library expects UTF-8 and throws from dump() on anything else; toStdString()
        // delivers exactly that.
        nlohmann::json body{{"message", apiMessage.toStdString()}};
        env.server.reply("POST", pathOf(action),
                         {.status = 401,
                          .body = QByteArray::fromStdString(body.dump()),
                          .contentType = test::kJson});
        expectedError = apiMessage;
    } else if (outcome == u"network"_s) {
        // The status is 200 and the full body would be valid JSON, since leading spaces are
        // allowed. What makes this fail is the connection breaking partway through the body.
        env.server.reply("POST", pathOf(action),
                         {.status = 200,
                          .body = QByteArray(4096, ' ') + "{}",
                          .contentType = test::kJson,
                          .cutOffMidBody = true});
    }
    env.open();
    QVERIFY(env.waitForReplies(1));

    // Each value has white space around it and some also inside. The request must carry it trimmed
    // at the ends alone: "  pass word  " is sent as "pass word", and " Ann Lee " as "Ann Lee".
    start(env, action, u"  user@example.com \t"_s, u"  pass word  "_s, u" Ann Lee "_s,
          u" 123456 "_s);
    QTRY_COMPARE(env.server.requestCount("POST", pathOf(action)), 1);
    QTRY_VERIFY(idle(env));

    const test::RecordedRequest request = env.server.requests("POST", pathOf(action)).front();
    const nlohmann::json body = bodyOf(request);
    QCOMPARE(member(body, "email"), u"user@example.com"_s);
    switch (action) {
    case Action::SignIn:
        QCOMPARE(member(body, "password"), u"pass word"_s);
        // start() did type a name for this action, so its absence shows that the page leaves it
        // out.
        QVERIFY(!body.contains("name"));
        break;
    case Action::Register:
        QCOMPARE(member(body, "password"), u"pass word"_s);
        QCOMPARE(member(body, "name"), u"Ann Lee"_s);
        break;
    case Action::SendCode:
        break;
    case Action::CodeSignIn:
        QCOMPARE(member(body, "otp"), u"123456"_s);
        break;
    }

    // Sending a code succeeds without signing anyone in, so it must report no success even when
    // the outcome is "ok".
    const bool signsIn = action != Action::SendCode;
    if (outcome == u"ok"_s) {
        QCOMPARE(env.error(), QString());
        QCOMPARE(env.successes, signsIn ? 1 : 0);
        if (signsIn)
            QCOMPARE(env.prefs.values().value(u"token"_s), u"node-token"_s);
    } else {
        if (outcome == u"network"_s) {
            // The failure's own description: the client's text for a broken connection, which
            // names the address and what went wrong.
            const QString prefix = u"网络请求失败 (%1%2): "_s.arg(
                env.server.url(), QString::fromLatin1(pathOf(action)));
            // The text after the prefix comes from the network layer and can differ between
            // systems, so it need only be present.
            QVERIFY2(env.error().startsWith(prefix) && env.error().size() > prefix.size(),
                     qPrintable(env.error()));
        } else {
            QCOMPARE(env.error(), expectedError);
        }
        QCOMPARE(env.successes, 0);
        // A failed action ends the chain: no node token may be asked for without a sign-in.
        QCOMPARE(env.server.requestCount("POST", kNodeGroup), 0);
    }
    // The form stays filled in and usable.
    QCOMPARE(env.field("email")->text(), u"  user@example.com \t"_s);
    if (action == Action::SignIn || action == Action::Register)
        QCOMPARE(env.field("password")->text(), u"  pass word  "_s);
    QVERIFY(env.button("modeSwitch")->isEnabled());
    // The send button is usable again after every combination but one: a code that was accepted
    // starts the countdown, which keeps it disabled.
    QCOMPARE(env.button("sendCode")->isEnabled(),
             !(action == Action::SendCode && outcome == u"ok"_s));
}

void TestLoginPage::busyFlagIsShared_data()
{
    QTest::addColumn<Action>("action");
    QTest::newRow("sign-in") << Action::SignIn;
    QTest::newRow("register") << Action::Register;
    QTest::newRow("send code") << Action::SendCode;
    QTest::newRow("code sign-in") << Action::CodeSignIn;
}

// Holds one action's reply at the server, tries to start others meanwhile, then releases it and
// counts the requests.
void TestLoginPage::busyFlagIsShared()
{
    QFETCH(Action, action);
    LoginEnv env;
    scriptSuccess(env.server);
    // Replaces the good reply for this one path. Once released, a bare "{}" is enough for a
    // sign-in to go on to the node group step.
    env.server.reply("POST", pathOf(action),
                     {.status = 200, .body = "{}", .contentType = test::kJson, .hold = true});
    env.open();
    QVERIFY(env.waitForReplies(1));

    start(env, action, u"a@b.c"_s, u"pw"_s, u"Ann"_s, u"42"_s);
    // From here the request is known to be at the server and unanswered, so the checks below
    // cannot race its completion.
    QTRY_COMPARE(env.server.heldCount(), 1);

    // Buttons of both tabs are looked at, whichever tab the action was started from. The two
    // submit buttons also show themselves busy, while the send button is merely disabled.
    for (const char* name : {"submitPassword", "modeSwitch", "sendCode", "submitOtp"})
        QVERIFY2(!env.button(name)->isEnabled(), name);
    QVERIFY(env.button("submitPassword")->isBusy());
    QVERIFY(env.button("submitOtp")->isBusy());
    QVERIFY(!env.button("sendCode")->isBusy());

    // The tab switch stays usable; Enter in either field starts nothing while busy.
    env.click(env.tab("password"));
    QVERIFY(env.shown("password"));
    // Both fields are filled with values that would pass validation, so that the busy flag is the
    // one thing left to stop Enter.
    env.type("password", u"pw"_s);
    env.pressEnter("password");
    env.click(env.tab("otp"));
    QVERIFY(env.shown("code"));
    env.type("code", u"42"_s);
    env.pressEnter("code");
    // A request is handed to the client the moment it is started: no second one was.
    QCOMPARE(env.network.urls.size(), 2); // the site configuration and the held action

    env.server.release();
    QTRY_VERIFY(idle(env));
    QCOMPARE(env.postCount(), action == Action::SendCode ? 1 : 2); // node group after a sign-in
    QCOMPARE(env.successes, action == Action::SendCode ? 0 : 1);
}

// Uses validation failures to raise the errors, so no replies are needed. The name is typed while
// its field is hidden and must still be there once the register form shows it.
void TestLoginPage::tabAndModeSwitchClearOnlyTheError()
{
    LoginEnv env;
    env.open();
    env.type("email", u"a@b.c"_s);
    env.type("name", u"kept"_s);
    env.click(env.button("submitPassword"));
    QCOMPARE(env.error(), u"请填写所有必填项"_s);

    env.click(env.tab("otp"));
    QCOMPARE(env.error(), QString());
    QCOMPARE(env.field("email")->text(), u"a@b.c"_s);

    // Emptying the e-mail makes the send button fail with its own message, which gives the next
    // steps a fresh error to keep or clear.
    env.type("email", QString());
    env.click(env.button("sendCode"));
    QCOMPARE(env.error(), u"请输入邮箱"_s);
    env.type("email", u"typing does not clear it"_s);
    QCOMPARE(env.error(), u"请输入邮箱"_s);

    env.click(env.tab("password"));
    // The password was left empty throughout, so this fails whatever the e-mail field holds, and
    // the mode switch has an error to clear.
    env.click(env.button("submitPassword"));
    QVERIFY(!env.error().isEmpty());
    env.click(env.button("modeSwitch"));
    QCOMPARE(env.error(), QString());
    QCOMPARE(env.field("name")->text(), u"kept"_s);

    // The mode survives a tab switch.
    env.click(env.tab("otp"));
    env.click(env.tab("password"));
    QCOMPARE(env.button("submitPassword")->text(), u"注册"_s);
}

void TestLoginPage::codeRequestStartsCountdownAtOnce_data()
{
    QTest::addColumn<bool>("accepted");
    QTest::newRow("accepted") << true;
    QTest::newRow("refused") << false;
}

// An accepted request must show the full 60 seconds before the first tick and unlock the code's
// submit button. A refused one starts no countdown, leaves the send button ready for another try
// and keeps the submit button locked.
void TestLoginPage::codeRequestStartsCountdownAtOnce()
{
    QFETCH(bool, accepted);
    LoginEnv env;
    scriptSuccess(env.server);
    if (!accepted) {
        env.server.reply(
            "POST", kSendOtp,
            {.status = 429, .body = R"({"message":"请求过于频繁"})", .contentType = test::kJson});
    }
    env.open(1h); // the countdown never ticks during this test
    QVERIFY(env.waitForReplies(1));

    start(env, Action::SendCode, u"a@b.c"_s, {}, {}, {});
    QTRY_VERIFY(idle(env));
    if (accepted) {
        QCOMPARE(env.button("sendCode")->text(), u"60s"_s);
        QVERIFY(!env.button("sendCode")->isEnabled());
        QVERIFY(env.button("submitOtp")->isEnabled());
        QCOMPARE(env.error(), QString());
    } else {
        QCOMPARE(env.button("sendCode")->text(), u"发送"_s);
        QVERIFY(env.button("sendCode")->isEnabled());
        QVERIFY(!env.button("submitOtp")->isEnabled());
        QCOMPARE(env.error(), u"请求过于频繁"_s);
    }
}

void TestLoginPage::countdownRunsDown_data()
{
    QTest::addColumn<bool>("otherTab");
    QTest::newRow("code tab shown") << false;
    QTest::newRow("password tab shown") << true;
}

// At 4 ms a tick the whole minute passes in roughly a quarter of a second. One row switches to the
// other tab, to show that the countdown goes on while its button is hidden.
void TestLoginPage::countdownRunsDown()
{
    QFETCH(bool, otherTab);
    LoginEnv env;
    scriptSuccess(env.server);
    env.open(4ms);
    QVERIFY(env.waitForReplies(1));

    start(env, Action::SendCode, u"a@b.c"_s, {}, {}, {});
    QTRY_VERIFY(idle(env));
    if (otherTab) {
        env.click(env.tab("password"));
        QVERIFY(!env.shown("sendCode"));
    }

    // Watch the label until it reads "发送" again: it only ever goes down, one second a tick.
    QList<int> seen;
    // Declared outside the lambda so that the last text seen can be printed if the wait runs out.
    QString label;
    const bool ended = QTest::qWaitFor(
        [&] {
            label = env.button("sendCode")->text();
            // "57s" loses its last character and is read as 57. A number is stored once however
            // often it is polled.
            if (label.endsWith(u's'))
                if (const int n = label.chopped(1).toInt(); seen.isEmpty() || n != seen.back())
                    seen.append(n);
            return label == u"发送"_s;
        },
        5000);
    QVERIFY2(ended, qPrintable(label));
    // Ticks may already have passed while the reply was awaited, so the first number seen can be
    // below 60.
    QVERIFY(!seen.isEmpty() && seen.front() <= 60);
    // Polling may skip numbers, so 60, 57, 53 is fine; a repeat, a rise or a "0s" is not.
    for (qsizetype i = 1; i < seen.size(); ++i)
        QVERIFY2(seen[i] < seen[i - 1] && seen[i] >= 1, qPrintable(QString::number(seen[i])));
    QVERIFY(seen.size() > 3); // it did count down rather than jump

    if (otherTab)
        env.click(env.tab("otp"));
    QCOMPARE(env.button("sendCode")->text(), u"发送"_s);
    QVERIFY(env.button("sendCode")->isEnabled());
    QVERIFY(env.button("submitOtp")->isEnabled());

    // A new request starts a new countdown from 60.
    env.click(env.button("sendCode"));
    QTRY_COMPARE(env.server.requestCount("POST", kSendOtp), 2);
    QTRY_VERIFY(idle(env));
    // Just the suffix is checked, because with ticks this short the label may have moved on from
    // 60 already.
    QVERIFY(env.button("sendCode")->text().endsWith(u's'));
    QVERIFY(!env.button("sendCode")->isEnabled());
}

// The action is stored as an int because the enumeration has no value for "none", which the site
// configuration row needs.
void TestLoginPage::tearDownDuringRequest_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("action"); // -1: nothing to start, the screen's own request
    QTest::newRow("sign-in") << QByteArray("POST") << kSignIn << int(Action::SignIn);
    QTest::newRow("register") << QByteArray("POST") << kSignUp << int(Action::Register);
    QTest::newRow("send code") << QByteArray("POST") << kSendOtp << int(Action::SendCode);
    QTest::newRow("code sign-in") << QByteArray("POST") << kOtpSignIn << int(Action::CodeSignIn);
    QTest::newRow("site configuration") << QByteArray("GET") << kSiteConfig << -1;
}

// Destroys the page while a request is held at the server and then lets the reply arrive, which
// must neither crash nor report a success to a screen that is gone.
void TestLoginPage::tearDownDuringRequest()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, action);

    LoginEnv env;
    scriptSuccess(env.server);
    env.server.reply(method, path,
                     {.status = 200,
                      .body = R"({"SITE_NAME":"late","ALLOW_REGISTER":false})",
                      .contentType = test::kJson,
                      .hold = true});
    env.open(1ms);
    // In the site configuration row that very reply is the one held, so waiting for it here would
    // not succeed.
    if (action >= 0) {
        QVERIFY(env.waitForReplies(1));
        start(env, Action(action), u"a@b.c"_s, u"pw"_s, u"Ann"_s, u"1"_s);
    }
    QTRY_COMPARE(env.server.heldCount(), 1);

    // The order is the point: the page has to be gone before the reply is let go.
    env.page.reset();
    env.server.release();
    // A sign-in goes on without the screen: the flow provisions the node and stores the token.
    const bool signsIn = action >= 0 && Action(action) != Action::SendCode;
    // Three replies are the site configuration, the sign-in and the node group; two are the site
    // configuration and the sent code; one is the site configuration alone.
    QVERIFY(env.waitForReplies(signsIn ? 3 : action >= 0 ? 2 : 1));
    QCOMPARE(env.successes, 0);
    if (signsIn)
        QCOMPARE(env.prefs.values().value(u"token"_s), u"node-token"_s);
}

// Both replies break inside the token string: JSON forbids a raw control character there, and the
// second body ends without closing the quote.
void TestLoginPage::unreadableNodeGroupReplyNeverShowsItsToken_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("control character in the token")
        << QByteArray("{\"token\":\"nodetok-Zq81Lm\x01\"}");
    QTest::newRow("cut off after the token") << QByteArray(R"({"token":"nodetok-Zq81Lm)");
}

// The parser's own account of a reply it cannot read quotes the text it stopped at: here the
// token the reply was bringing, which the session never took and so cannot hide.
void TestLoginPage::unreadableNodeGroupReplyNeverShowsItsToken()
{
    QFETCH(QByteArray, body);
    LoginEnv env;
    scriptSuccess(env.server);
    env.server.reply("POST", kNodeGroup, {.status = 200, .body = body, .contentType = test::kJson});
    env.open();
    QVERIFY(env.waitForReplies(1));
    // The sign-in itself is answered well; the failure comes from the second step, after the
    // console has accepted the user.
    start(env, Action::SignIn, u"user@example.com"_s, u"pw"_s, {}, {});
    QTRY_COMPARE(env.server.requestCount("POST", kNodeGroup), 1);
    QTRY_VERIFY(idle(env));
    QCOMPARE(env.successes, 0);
    // Comparing the whole line, rather than looking for a phrase in it, is what shows that no
    // piece of the token got in.
    QCOMPARE(env.error(), u"服务器回复不是有效的 JSON"_s);
}

// Supplies main() with the application object. The moc output is included after it because the
// Q_OBJECT class lives in this source file; member functions may still be defined further down.
QTEST_MAIN(TestLoginPage)
#include "tst_login_page.moc"

void TestLoginPage::heldOrOversizedReplyEndsTheAction_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QString>("detail");
    // One action that signs in and one that does not, each with both kinds of bad reply. The
    // detail is a fragment to look for in the error line, not the full message.
    for (Action action : {Action::SignIn, Action::SendCode}) {
        const char* name = action == Action::SignIn ? "sign-in" : "send code";
        QTest::addRow("%s, never answered", name) << action << true << u"请求超时"_s;
        QTest::addRow("%s, oversized", name) << action << false << u"1 MiB"_s;
    }
}

// A console that accepts and never answers, or answers with far more than any console reply
// holds: the action ends with the error in the error line, and every control works again.
void TestLoginPage::heldOrOversizedReplyEndsTheAction()
{
    QFETCH(Action, action);
    QFETCH(bool, held);
    QFETCH(QString, detail);
    LoginEnv env;
    scriptSuccess(env.server);
    ScriptedReply reply{.status = 200, .body = "{}", .contentType = test::kJson, .hold = held};
    // The filler alone is as long as the limit, and the JSON around it adds ten characters, so the
    // body is just over. It stays valid JSON, which leaves its size as the reason to refuse it.
    if (!held)
        reply.body = "{\"pad\":\"" + QByteArray(ApiService::kReplyLimit, 'x') + "\"}";
    env.server.reply("POST", pathOf(action), reply);
    // Shortened only where the time-out is the point: a loaded machine may be slow to answer.
    if (held)
        env.network.setTransferTimeout(200);
    env.open();
    QVERIFY(env.waitForReplies(1));

    start(env, action, u"a@b.c"_s, u"pw"_s, u"Ann"_s, u"42"_s);
    // Waits longer than the usual five seconds, since a large reply may take its time on a busy
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(!env.error().isNull(), 10000);
    QVERIFY2(env.error().contains(detail), qPrintable(env.error()));
    // Checked without waiting: by the time the error shows, the busy flag must already be cleared.
    QVERIFY(idle(env));
    // The code's submit button is left out because it stays disabled until a code has been
    // accepted. The send button must be enabled, as a failed request starts no countdown.
    for (const char* name : {"submitPassword", "modeSwitch", "sendCode"})
        QVERIFY2(env.button(name)->isEnabled(), name);
    QCOMPARE(env.successes, 0);
    // Lets go of the reply that was held to the end; the oversized rows hold none.
    env.server.release();
}
