// The settings page's "诊断" card: its log row opens the log page, its report row copies what
// support needs and never a secret.
#include "http_server/scripted_http_server.h"
#include "pages/config_page.h"
#include "pages/log_page.h"
#include "pages/setting_row.h"
#include "platform/app_constants.h"
#include "services/agent_service.h"
#include "services/diagnostics.h"
#include "services/session.h"
#include "services/tarlib_ffi.h"
#include "support/console_env.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/memory_autostart.h"
#include "support/page_window.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"
#include "tarvik_app.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/header_bar.h"
#include "ui/icon.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"

#include <QClipboard>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QSysInfo>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

// Runs the agent service, the settings page, the log page and the whole app against a scripted
// agent library, and checks the text that reaches the clipboard and the screen. A test queues the
// agent's replies first and then fires the service's own poll timer by hand, so queue before poll
// is the order to keep. The polling periods are an hour, which leaves those hand-made polls to
// collect the replies. The scripted agent is shared by the whole run and reset before each test,
// while settings are made anew. One table of cases calls the masking function directly; the other
// tests look at its effect in the report and the log page.
constexpr auto kNever = 1h;
const QString kToken = u"node-secret-7Qx9"_s;

// QTimer::timeout is a private signal that outside code cannot emit, so it is invoked through the
// meta-object. The call stays in the calling thread, so directly connected slots have run when it
// returns. The service must own a direct child named logTimer.
void pollLogs(AgentService& service)
{
    auto* timer = service.findChild<QTimer*>(u"logTimer"_s, Qt::FindDirectChildrenOnly);
    const int index = timer->metaObject()->indexOfSignal("timeout()");
    QVERIFY(timer->metaObject()->method(index).invoke(timer));
}

// Builds the agent's answer to GetLogs: one line "a" with offset 1 becomes
// {"logs":["a"],"offset":1}. The tests pass the number of lines logged so far as the offset, so a
// second batch of one line after a first one carries 2.
QByteArray linesReply(const QStringList& lines, qint64 offset)
{
    nlohmann::json array = nlohmann::json::array();
    for (const QString& line : lines)
        array.push_back(line.toStdString());
    return QByteArray::fromStdString(nlohmann::json{{"logs", array}, {"offset", offset}}.dump());
}

void click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Ends the whole program when the row is missing: QVERIFY cannot be used here because it returns
// without a value, and a null result would crash later with no hint of the name.
SettingRow* row(const QWidget* page, const QString& name)
{
    auto* r = page->findChild<SettingRow*>(name);
    if (!r)
        qFatal("no row %s", qPrintable(name));
    return r;
}

} // namespace

class TestDiagnostics final : public QObject {
    Q_OBJECT

    std::optional<test::ScriptedAgent> _agent;
    // Each test's own plain settings.
    std::optional<test::TempSettings> _settings;
    test::MemoryAutostart _autostart;
    std::optional<test::RefusingDownloadServer> _noDownloads;

private slots:
    void initTestCase()
    {
        // The library path is set before the scripted agent is made, which is why the agent sits
        // in an optional instead of being built with the test object.
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
        _noDownloads.emplace();
    }

    void cleanupTestCase() { _noDownloads.reset(); }

    void init()
    {
        // Qt Test calls init() before every data row too, so a reply left over by one row is not
        // carried into the next.
        _agent->reset();
        // Replaces the previous test's settings. The services and pages that referred to them were
        // locals of that test and are gone by now.
        _settings.emplace();
    }

    void cardSitsUnderAboutAndOpensTheLogPage()
    {
        MemoryPreferences prefs;
        Session serviceSession(prefs);
        test::wait(serviceSession.load());
        // Declared before the window: locals die in reverse order, so the pages that hold a
        // pointer to the service go first.
        AgentService service(serviceSession, *_settings, kNever, kNever);
        test::PageWindow window;
        auto* settings = new ConfigPage(
            *_settings, _autostart, [] { return TarlibFFI::instance().getVersion(); },
            [](const QUrl&) {}, &service);
        window.stack->push(settings);

        // The list must stay alive as a named variable, since the iterator found next points into
        // it. The about card is looked up by its title, the diagnostics card by its object name.
        const auto cards = settings->findChildren<ui::Card*>();
        const auto about = std::find_if(cards.begin(), cards.end(),
                                        [](auto* c) { return c->title() == u"关于"_s; });
        auto* diagnostics = settings->findChild<ui::Card*>(u"diagnosticsCard"_s);
        QVERIFY(about != cards.end() && diagnostics);
        QCOMPARE(diagnostics->title(), u"诊断"_s);
        // y() is relative to the parent widget, so this comparison means something for cards that
        // share one parent.
        QVERIFY(diagnostics->y() > (*about)->y());

        SettingRow* logs = row(settings, u"logsRow"_s);
        SettingRow* report = row(settings, u"diagnosticsRow"_s);
        QCOMPARE(logs->label(), u"运行日志"_s);
        QCOMPARE(report->label(), u"复制诊断信息"_s);
        QVERIFY(logs->y() < report->y());
        QCOMPARE(qobject_cast<ui::IconLabel*>(logs->trailing())->name(), u"chevron-right"_s);
        QVERIFY(logs->isClickable() && report->isClickable());

        click(logs);
        auto* logPage = qobject_cast<LogPage*>(window.stack->currentPage());
        QVERIFY(logPage);
        // Three pages: the one the window starts with, the settings page pushed above, and the log
        // page that the click added.
        QCOMPARE(window.stack->depth(), 3);
        logPage->findChild<ui::HeaderBar*>()->backButton()->click();
        QCOMPARE(window.stack->currentPage(), settings);

        // Without the agent service there is nothing to diagnose, and no card.
        ConfigPage bare(*_settings, _autostart, [] { return u"1.0"_s; });
        QVERIFY(!bare.findChild<ui::Card*>(u"diagnosticsCard"_s));
    }

    void reportNamesEveryField_data()
    {
        QTest::addColumn<bool>("libraryFails");
        QTest::newRow("library answers") << false;
        QTest::newRow("library fails its version") << true;
    }

    void reportNamesEveryField()
    {
        QFETCH(bool, libraryFails);
        // Gives the report a fixed server address to print. The override is not tied to this
        // scope, so the last line of the test clears it.
        setUrlOverridesForTesting({u"http://127.0.0.1:9"_s, {}});
        MemoryPreferences prefs;
        // The token has to be in the preferences before load() reads them; the service then takes
        // it from the session.
        prefs.values().insert(u"token"_s, kToken);
        _settings->settings.setNodeId(u"node-1111"_s);
        Session serviceSession(prefs);
        test::wait(serviceSession.load());
        AgentService service(serviceSession, *_settings, kNever, kNever);
        // Retried with the event loop running, because the service may fill in its configuration
        // after the constructor has returned.
        QTRY_COMPARE(service.config().token, kToken);
        QStringList lines;
        // Eighty lines are more than the report keeps, so the check at the end can tell the newest
        // fifty from the oldest.
        for (int i = 0; i < 80; ++i)
            lines << u"line %1"_s.arg(i);
        _agent->queue("GetLogs", linesReply(lines, 80));
        pollLogs(service);
        // Set before start(), so the running and connected state is already there for any status
        // read during the start as well as for the poll by hand.
        _agent->setDefault("GetStatus", R"({"running":true,"connected":true})");
        test::wait(service.start());
        pollStatus(service);
        QVERIFY(service.isConnected());

        test::PageWindow window;
        _agent->setDefault("GetVersion", "9.8.7");
        auto* settings = new ConfigPage(
            *_settings, _autostart, [] { return TarlibFFI::instance().getVersion(); },
            [](const QUrl&) {}, &service);
        window.stack->push(settings);
        // These bytes can never occur in valid UTF-8, so the version cannot be read as text. They
        // are queued after the page is built: a version read during building gets 9.8.7, and the
        // failing reply is left for the click on the report row.
        if (libraryFails)
            _agent->queue("GetVersion", "\xff\xfe");
        click(row(settings, u"diagnosticsRow"_s));
        QCOMPARE(window.toasts->text(), u"已复制"_s);
        const QStringList report = QGuiApplication::clipboard()->text().split(u'\n');

        // Compares whole lines, not parts of the text, so a label with anything extra before or
        // after its value does not count as found.
        auto has = [&report](const QString& line) { return report.contains(line); };
        QVERIFY(has(u"程序版本: "_s + applicationVersion()));
        if (libraryFails) {
            const auto it = std::find_if(report.begin(), report.end(), [](const QString& l) {
                // The prefix is 12 characters long, so a length above 16 needs at least five more:
                // a reason of some words and the closing bracket. An empty reason would give 13
                // and fail.
                return l.startsWith(u"代理库版本: 无法读取（"_s) && l.size() > 16;
            });
            QVERIFY2(it != report.end(), qPrintable(report.join(u'\n')));
        } else {
            QVERIFY(has(u"代理库版本: 9.8.7"_s));
        }
        QVERIFY(has(u"操作系统: "_s + QSysInfo::prettyProductName()));
        QVERIFY(has(u"Qt 版本: "_s + QString::fromLatin1(qVersion())));
        QVERIFY(has(u"代理运行中: 是"_s));
        QVERIFY(has(u"代理已连接: 是"_s));
        QVERIFY(has(u"服务器: http://127.0.0.1:9"_s));
        QVERIFY(has(u"节点标识: node-1111"_s));
        // The addresses depend on the machine running the test, so the expected text is taken from
        // the service's configuration; a machine without one must show the placeholder and not an
        // empty value.
        const QString addresses = service.config().connectIp.isEmpty()
                                      ? u"（无）"_s
                                      : service.config().connectIp.join(u", "_s);
        QVERIFY(has(u"本机 IPv4 地址: "_s + addresses));
        const qsizetype logAt = report.indexOf(u"最近 50 行日志:"_s);
        // indexOf gives -1 for a missing heading and 0 for one on the first line; both fail, since
        // the fields above must come before the log.
        QVERIFY(logAt > 0);
        QCOMPARE(report.mid(logAt + 1, 50), lines.mid(30));
        setUrlOverridesForTesting({});
    }

    // The whole way a user gets there: signed in with an e-mailed code (so the console's cookies
    // and the code went through this process), the agent logging its token, then the report
    // and the log page.
    void noSecretEverLeaves()
    {
        const QString cookieValue = u"cookie-value-Jk3m"_s;
        const QString code = u"604917"_s;
        test::ScriptedHttpServer console;
        // Declared after the server whose address it uses, so it is destroyed before that server.
        test::ConsoleUrlOverride consoleUrl(console.url());
        console.reply("POST", "/api/auth/email-otp/send-verification-otp",
                      {.status = 200, .body = "{}", .contentType = test::kJson});
        console.reply("POST", "/api/auth/sign-in/email-otp",
                      {.status = 200,
                       .headers = {{"Set-Cookie", "session_token=" + cookieValue.toUtf8() +
                                                      "; Path=/; HttpOnly"}},
                       .body = R"({"user":{"id":"u1"}})",
                       .contentType = test::kJson});
        // This is where the token enters the app: the preferences start empty, and the waits after
        // sign-in see the value given here.
        console.reply("POST", "/api/node/group/local",
                      {.status = 200,
                       .body = "{\"token\":\"" + kToken.toUtf8() + "\"}",
                       .contentType = test::kJson});

        MemoryPreferences prefs;
        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.settings = &_settings->settings;
        deps.agentStatusPeriod = kNever;
        deps.agentLogPeriod = kNever;
        deps.openUrl = [](const QUrl&) {};
        // The toast and both polls are put off for an hour, so the test alone decides when the log
        // is read.
        deps.toastHideAfter = kNever;
        TarvikApp app(std::move(deps));
        app.resize(720, 640);
        app.show();
        QTRY_COMPARE(app.screen(), TarvikApp::Screen::Login);

        // Both lookups start from the current page on every call, because signing in replaces the
        // login page and a kept pointer would go stale.
        auto field = [&app](const char* name) {
            return app.currentPage()->findChild<ui::TextField*>(QString::fromLatin1(name));
        };
        auto button = [&app](const char* name) {
            return app.currentPage()->findChild<QAbstractButton*>(QString::fromLatin1(name));
        };
        QTest::mouseClick(button("tab_otp"), Qt::LeftButton);
        QTest::keyClicks(field("email"), u"user@example.com"_s);
        QTest::mouseClick(button("sendCode"), Qt::LeftButton);
        QTRY_COMPARE(console.requestCount("POST", "/api/auth/email-otp/send-verification-otp"), 1);
        // The code field opens up only some time after the request was sent, and keys typed into a
        // disabled field would be lost.
        QTRY_VERIFY(field("code")->isEnabled());
        QTest::keyClicks(field("code"), code);
        QTRY_VERIFY(button("submitOtp")->isEnabled());
        QTest::mouseClick(button("submitOtp"), Qt::LeftButton);
        QTRY_COMPARE(app.screen(), TarvikApp::Screen::Home);
        AgentService* service = app.agentService();
        QTRY_COMPARE(service->config().token, kToken);
        // Shows that the token and the cookie really are stored in this process. Without that,
        // finding neither in the report would prove nothing.
        QCOMPARE(prefs.values().value(u"token"_s), kToken);
        QVERIFY(prefs.values().value(u"auth_cookies"_s).contains(cookieValue));

        // One token ends its line and the other has text right after it, so the masking must keep
        // what surrounds the secret: "/ok" has to survive.
        _agent->queue("GetLogs", linesReply({u"dialing with token "_s + kToken,
                                             u"handshake "_s + kToken + u"/ok"_s, u"plain line"_s},
                                            3));
        pollLogs(*service);

        QTest::mouseClick(button("settings"), Qt::LeftButton);
        auto* settings = qobject_cast<ConfigPage*>(app.currentPage());
        QVERIFY(settings);
        click(row(settings, u"diagnosticsRow"_s));
        const QString report = QGuiApplication::clipboard()->text();
        // The masked lines must be present; otherwise a report without any log would pass the
        // search for secrets below.
        QVERIFY(report.contains(u"dialing with token ***"_s));
        QVERIFY(report.contains(u"handshake ***/ok"_s));
        // The cookie's name is searched for as well as its value, so a report that dropped the
        // value but still listed the cookie would fail.
        for (const QString& secret : {kToken, cookieValue, code, u"session_token"_s})
            QVERIFY2(!report.contains(secret), qPrintable(secret));

        click(row(settings, u"logsRow"_s));
        auto* logPage = qobject_cast<LogPage*>(app.currentPage());
        QVERIFY(logPage);
        const QString shown = logPage->findChild<QPlainTextEdit*>()->toPlainText();
        QVERIFY(shown.contains(u"dialing with token ***"_s));
        QVERIFY(!shown.contains(kToken));
        logPage->findChild<ui::Button*>(u"copyLogs"_s)->click();
        QVERIFY(!QGuiApplication::clipboard()->text().contains(kToken));
    }

    // The log outlives a log-out: after another account signs in, the lines logged under the
    // first one must keep its token hidden, in the report and in a log page opened afresh.
    void anEarlierSignInsTokenStaysHidden()
    {
        const QString first = u"first-account-token-A1"_s;
        const QString second = u"second-account-token-B2"_s;
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, first);
        Session session(prefs);
        test::wait(session.load());
        AgentService service(session, *_settings, kNever, kNever);
        _agent->queue("GetLogs", linesReply({u"dialing with token "_s + first}, 1));
        pollLogs(service);

        test::wait(session.clear());
        // Both session changes are waited for before the next poll, so the second line is logged
        // with the second token in place.
        test::wait(session.setToken(second));
        _agent->queue("GetLogs", linesReply({u"dialing with token "_s + second}, 2));
        pollLogs(service);
        // Two entries mean that the log-out did not empty the log and that the second poll added
        // to it. The count of masked lines below depends on that.
        QCOMPARE(service.logs().size(), 2);

        const QString report = diagnosticsReport(service);
        QCOMPARE(report.count(u"dialing with token ***"_s), 2);
        test::PageWindow window;
        auto* logPage = new LogPage(service);
        window.stack->push(logPage);
        const QString shown = logPage->findChild<QPlainTextEdit*>()->toPlainText();
        QCOMPARE(shown.count(u"dialing with token ***"_s), 2);
        for (const QString& token : {first, second}) {
            QVERIFY2(!report.contains(token), qPrintable(token));
            QVERIFY2(!shown.contains(token), qPrintable(token));
        }
    }

    // Texts from outside as they may be shown: every way of writing a secret hidden, lines
    // folded, bidi controls gone, length cut.
    void outsideTextIsSafeToShow_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("shown");
        // Has letters of both cases, plus "+", "/" and "=", which percent-encoding changes, so
        // each way of writing it differs from the plain text.
        const QStringList token{u"nT+8/x=Q"_s};
        QTest::newRow("as it is") << u"a nT+8/x=Q b"_s << token << u"a *** b"_s;
        QTest::newRow("another letter case") << u"a NT+8/X=q b"_s << token << u"a *** b"_s;
        QTest::newRow("percent-encoded where needed")
            << u"?t=nT%2B8%2Fx%3DQ&"_s << token << u"?t=***&"_s;
        QTest::newRow("percent-encoded in lower case") << u"nT%2b8%2fx%3dQ"_s << token << u"***"_s;
        QTest::newRow("every byte percent-encoded")
            << u"%6E%54%2B%38%2F%78%3D%51."_s << token << u"***."_s;
        // Here %4e%74 reads "Nt", the secret's "nT" with cases swapped, and encoded and plain
        // characters are mixed. Matching one fully encoded form would miss it.
        QTest::newRow("percent-encoded in another letter case")
            << u"%4e%74+8/X%3dq"_s << token << u"***"_s;
        // Each of the two Chinese characters is three bytes in UTF-8, so one character of the
        // secret has to match three percent groups.
        QTest::newRow("non-ASCII secret percent-encoded")
            << u"k=%E4%BB%A4%E7%89%8C-1"_s << QStringList{u"令牌-1"_s} << u"k=***"_s;
        // Each piece gets its own mask and the line break between them becomes a space.
        QTest::newRow("broken over two lines") << u"x nT+8/\nx=Q y"_s << token << u"x *** *** y"_s;
        // The carriage return and the line feed each turn into a space, hence the two spaces
        // between the masks.
        QTest::newRow("broken over two CRLF lines") << u"nT+8\r\n/x=Q"_s << token << u"***  ***"_s;
        QTest::newRow("a bidi control inside") << u"nT+8\u202E/x=Q"_s << token << u"***"_s;
        // Seven of the eight characters, then four: without the final "Q" nothing is hidden, so
        // ordinary text that merely shares a beginning stays readable.
        QTest::newRow("part of it only") << u"nT+8/x= nT+8"_s << token << u"nT+8/x= nT+8"_s;
        // Masking the shorter secret first would leave "***def" and give away the rest of the
        // longer one.
        QTest::newRow("the longer of two secrets whole")
            << u"abcdef"_s << QStringList{u"abc"_s, u"abcdef"_s} << u"***"_s;
        QTest::newRow("no secrets") << u"a nT+8/x=Q"_s << QStringList() << u"a nT+8/x=Q"_s;
        QTest::newRow("every line and paragraph break folds")
            << u"1\n2\r3\v4\f5\u00856\u20287\u20298\uFDD09\uFDD1!"_s << QStringList()
            << u"1 2 3 4 5 6 7 8 9 !"_s;
        // All nine controls vanish without leaving a space, unlike the line breaks above.
        QTest::newRow("bidi overrides and isolates go")
            << u"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069"_s << QStringList()
            << u"abcdefgh"_s;
        QTest::newRow("a tab stays") << u"a\tb"_s << QStringList() << u"a\tb"_s;
        const QString limit(kMaxShownChars, u'x');
        QTest::newRow("at the length limit") << limit << QStringList() << limit;
        // The ellipsis comes on top of the limit, so a cut text is one character longer than
        // kMaxShownChars.
        QTest::newRow("over it") << limit + u"y"_s << QStringList() << limit + u"…"_s;
        // Masking comes before cutting: limit - 2 letters and three stars are one too many, so one
        // star goes. Cutting first would leave "nT", too short to be recognised as the secret.
        QTest::newRow("a secret across the cut")
            << QString(kMaxShownChars - 2, u'x') + token.first() << token
            << QString(kMaxShownChars - 2, u'x') + u"**…"_s;
        // The emoji takes two UTF-16 units and the limit falls between them. Half a pair is not
        // valid text, so the whole emoji is dropped.
        QTest::newRow("a surrogate pair at the cut")
            << QString(kMaxShownChars - 1, u'x') + u"😀"_s << QStringList()
            << QString(kMaxShownChars - 1, u'x') + u"…"_s;
    }

    void outsideTextIsSafeToShow()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QFETCH(QString, shown);
        QCOMPARE(outsideText(text, secrets), shown);
    }

    // The agent writing its token over two lines, in another letter case, or percent-encoded
    // in an address: none of it reaches the report or what the log page copies.
    void reportAndCopyHideEveryFormOfTheToken_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("leaks"); // what must not be in either
        // Splits the token into seven and nine characters. Neither line holds it whole, yet each
        // half counts as a leak.
        const QString half1 = kToken.left(7);
        const QString half2 = kToken.mid(7);
        QTest::newRow("over two lines")
            << QStringList{u"dialing "_s + half1, half2 + u" accepted"_s}
            << QStringList{half1, half2};
        QTest::newRow("upper case")
            << QStringList{u"T="_s + kToken.toUpper()} << QStringList{kToken.toUpper()};
        QString encoded;
        const QByteArray hex = kToken.toUtf8().toHex();
        // Two hex digits make one byte, so the loop steps by two and "6e" becomes "%6e". Even
        // characters that need no encoding get encoded.
        for (qsizetype i = 0; i < hex.size(); i += 2)
            encoded += u'%' + QString::fromLatin1(hex.mid(i, 2));
        QTest::newRow("percent-encoded")
            << QStringList{u"GET /join?t="_s + encoded} << QStringList{encoded};
    }

    void reportAndCopyHideEveryFormOfTheToken()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, leaks);
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, kToken);
        Session session(prefs);
        test::wait(session.load());
        AgentService service(session, *_settings, kNever, kNever);
        _agent->queue("GetLogs", linesReply(lines, lines.size()));
        pollLogs(service);
        // The lines stay separate entries in the service, so a split token has to be recognised
        // across two of them.
        QCOMPARE(service.logs().size(), lines.size());

        const QString report = diagnosticsReport(service);
        test::PageWindow window;
        auto* logPage = new LogPage(service);
        window.stack->push(logPage);
        logPage->findChild<ui::Button*>(u"copyLogs"_s)->click();
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(report.contains(u"***"_s) && copied.contains(u"***"_s));
        for (const QString& leak : leaks) {
            // Letter case is ignored, so a leak that only changed its case, or its hex digits, is
            // still caught.
            QVERIFY2(!report.contains(leak, Qt::CaseInsensitive), qPrintable(report));
            QVERIFY2(!copied.contains(leak, Qt::CaseInsensitive), qPrintable(copied));
        }
    }

private:
    // Fires statusTimer the way pollLogs fires logTimer. It sits outside the private slots because
    // Qt Test would otherwise take it for a test.
    static void pollStatus(AgentService& service)
    {
        auto* timer = service.findChild<QTimer*>(u"statusTimer"_s, Qt::FindDirectChildrenOnly);
        const int index = timer->metaObject()->indexOfSignal("timeout()");
        timer->metaObject()->method(index).invoke(timer);
    }
};

// The class is declared in this source file, so moc's output for it has to be included below.
QTEST_MAIN(TestDiagnostics)
#include "tst_diagnostics.moc"
