// The whole program against the development console: the real application root with its real
// services and the credential store of this session, the stand-in agent library found beside
// this executable the way the program finds it, and a console process of the test's own. The
// tests type into the real fields and press the real buttons.

#include "platform/app_constants.h"
#include "platform/preferences.h"
#include "services/agent_service.h"
#include "services/api_service.h"
#include "services/settings.h"
#include "services/tarlib_ffi.h"
#include "support/app_driver.h"
#include "support/coro_test.h"
#include "support/dev_console.h"
#include "support/home_scan.h"
#include "support/system_store.h"
#include "tarvik_app.h"
#include "ui/alert.h"
#include "ui/button.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#if defined(Q_OS_WIN)
// wincred.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on
#endif
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

using test::child;
using test::click;
using test::statusText;
using test::typeInto;

namespace {

const QString kPassword = u"correct-horse-9"_s;
const QString kConnecting = u"连接中..."_s;
const QString kConnected = u"已连接"_s;
const QString kStopped = u"未连接"_s;

std::optional<QString> stored(const QString& key)
{
    return test::wait(test::systemStore().read(key));
}

void forget(const QString& key)
{
    test::wait(test::systemStore().remove(key));
}

// The keys of this program's entries in the credential store, asked of the store directly
// rather than through the program's own code. The secrets themselves are not kept.
QStringList keysInKeyring()
{
#if defined(Q_OS_WIN)
    const QString prefix = SystemPreferences::credentialEntryName(u"Tarvik"_s, QString());
    const std::wstring filter = (prefix + u'*').toStdWString();
    DWORD count = 0;
    PCREDENTIALW* credentials = nullptr;
    QStringList keys;
    if (!CredEnumerateW(filter.c_str(), 0, &count, &credentials)) {
        if (GetLastError() != ERROR_NOT_FOUND)
            keys << u"<CredEnumerateW failed: %1>"_s.arg(GetLastError());
        return keys;
    }
    for (DWORD i = 0; i < count; ++i) {
        // Copied out first: Wine packs the entries without alignment, and Qt's UTF-16 length
        // scan, given a name at an odd address, reads past its end.
        const std::wstring name(credentials[i]->TargetName);
        keys << QString::fromStdWString(name).mid(prefix.size());
    }
    CredFree(credentials);
    return keys;
#else
    QProcess tool;
    tool.start(u"secret-tool"_s, {u"search"_s, u"--all"_s, u"server"_s, u"Tarvik"_s});
    if (!tool.waitForFinished(10000))
        return {u"<secret-tool did not finish>"_s};
    // The tool writes the secrets to standard output and the attributes to standard error.
    QStringList keys;
    for (const QByteArray& line : tool.readAllStandardError().split('\n'))
        if (line.startsWith("attribute.user = "))
            keys << QString::fromUtf8(line.mid(17));
    return keys;
#endif
}

void setConsole(const QString& url)
{
    setUrlOverridesForTesting({url, url + u"/download/"_s});
}

// A loopback address where nothing listens.
QString deadConsoleUrl()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return {};
    const quint16 port = probe.serverPort();
    probe.close();
    return u"http://127.0.0.1:%1"_s.arg(port);
}

QString buttonText(TarvikApp& app, const char* objectName)
{
    auto* button = child<QAbstractButton>(app, objectName);
    return button ? button->text() : u"<no button %1>"_s.arg(QLatin1StringView(objectName));
}

// The error line's text while it is shown, else a null string.
QString errorLine(TarvikApp& app)
{
    auto* line = child<ui::Alert>(app, "errorLine");
    return line && line->isVisible() ? line->text() : QString();
}

// The library's "agent started" log lines so far; each names the node the agent was given.
QStringList startLines()
{
    const nlohmann::json reply = TarlibFFI::instance().getLogs(0);
    QStringList lines;
    for (const auto& line : reply.at("logs"))
        if (const QString text = QString::fromStdString(line.get<std::string>());
            text.startsWith(u"agent started"_s))
            lines << text;
    return lines;
}

QString runningInLibrary()
{
    return QString::fromStdString(TarlibFFI::instance().getStatus().dump());
}

} // namespace

class TestEndToEnd final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _data;
    std::optional<test::DevConsole> _console;
    QList<QUrl> _opened;
    int _emails = 0;

    std::unique_ptr<TarvikApp> _openApp()
    {
        TarvikApp::Dependencies deps;
        // Production polls every 2 s and 1 s; the same timers, shortened, keep the test quick.
        deps.agentStatusPeriod = 100ms;
        deps.agentLogPeriod = 100ms;
        deps.openUrl = [this](const QUrl& url) { _opened << url; };
        // A failure toast stays until the test has looked at it.
        deps.toastHideAfter = 1h;
        auto app = std::make_unique<TarvikApp>(deps);
        app->resize(720, 640);
        app->show();
        return app;
    }

    QString _newEmail() { return u"user%1@example.org"_s.arg(++_emails); }

    // An account the console already knows, made through the program's own console client but
    // with a store of its own, so nothing of it reaches the profile under test.
    QString _registeredAccount()
    {
        const QString email = _newEmail();
        MemoryPreferences scratch;
        Session session(scratch);
        ApiService api(session);
        test::wait(api.signUp(email, kPassword, u"Ada"_s));
        return email;
    }

    static bool _signInWithPassword(TarvikApp& app, const QString& email, const QString& password)
    {
        return typeInto(app, "email", email) && typeInto(app, "password", password) &&
               click(app, "submitPassword");
    }

    // Empty when the profile holds the session of `email` the way it must: the console's node
    // token in the credential store and in the agent's configuration, a session cookie beside
    // it, the console as the agent's server, and neither secret in any file of the profile.
    QString _signedInProblem(TarvikApp& app, const QString& email)
    {
        const QString expected = _console->nodeToken(email);
        if (expected.isEmpty())
            return u"the console has no node token for "_s + email;
        const std::optional<QString> token = stored(u"token"_s);
        if (token != expected)
            return token ? u"the stored token is not the console's"_s : u"no token stored"_s;
        const QString cookies = stored(u"auth_cookies"_s).value_or(QString());
        const auto session =
            QRegularExpression(u"(?:^|; )tarvik_session=([0-9a-f]{16,})(?:;|$)"_s).match(cookies);
        if (!session.hasMatch())
            return u"no session cookie stored"_s;
        AgentService* agent = app.agentService();
        if (!QTest::qWaitFor([&] { return agent->config().token == expected; }, 5000))
            return u"the agent's configuration lacks the node token"_s;
        if (agent->config().server != _console->url())
            return u"the agent's server is "_s + agent->config().server;
        for (const QString& secret : {expected, session.captured(1)}) {
            const QStringList files = test::filesUnderHomeContaining(secret);
            if (!files.isEmpty())
                return u"a credential lies in the clear in "_s + files.join(u", "_s);
        }
        const QStringList inKeyring = keysInKeyring();
        if (!inKeyring.contains(u"token"_s) || !inKeyring.contains(u"auth_cookies"_s))
            return u"the keyring holds only "_s + inKeyring.join(u", "_s);
        return {};
    }

    // Starts the agent with the home screen's button and waits until it is connected. Gives
    // the status texts the screen showed on the way, in order.
    static QStringList _startAgent(TarvikApp& app)
    {
        QStringList seen;
        const QMetaObject::Connection watch =
            QObject::connect(app.agentService(), &AgentService::changed, &app, [&app, &seen] {
                if (seen.isEmpty() || seen.last() != statusText(app))
                    seen << statusText(app);
            });
        if (buttonText(app, "toggle") == u"启动"_s && click(app, "toggle"))
            (void)QTest::qWaitFor([&] { return statusText(app) == kConnected; }, 5000);
        QObject::disconnect(watch);
        return seen;
    }

    // Starts the agent and expects it to report connecting, then connected.
    static QString _startProblem(TarvikApp& app)
    {
        const QStringList seen = _startAgent(app);
        if (seen.size() < 2 || seen[0] != kConnecting || seen.last() != kConnected)
            return u"the home screen showed: "_s + seen.join(u" | "_s);
        return {};
    }

private slots:
    void initTestCase()
    {
        // The program looks for its agent library in its own folder; so does this executable.
        QVERIFY(QFileInfo::exists(QCoreApplication::applicationDirPath() + u'/' +
                                  agentLibraryFileName()));
        QVERIFY(_data.isValid());
        // The console's own files hold tokens in the clear; they must not count as the profile's.
        QVERIFY(!test::isScannedForSecrets(_data.filePath(u"accounts.json"_s)));
        _console.emplace(QStringLiteral(TARVIK_TEST_BIN_DIR "/tarvik-devconsole"), _data.path());
        QVERIFY2(_console->start(), qPrintable(_console->errorText()));
        setConsole(_console->url());
        // A profile without any session or node identity, as on a first start.
        for (const QString& key : {u"token"_s, u"auth_cookies"_s})
            forget(key);
        Settings().setNodeId(QString());
    }

    void cleanupTestCase()
    {
        (void)TarlibFFI::instance().stopAgent();
        forget(u"token"_s);
        forget(u"auth_cookies"_s);
        setUrlOverridesForTesting({});
        // A clean stop: under the sanitizers a leak or an error in the console shows up here.
        if (_console)
            QVERIFY2(_console->stop(), qPrintable(_console->errorText()));
    }

    void init()
    {
        // Every test starts signed out; the node identity carries over, as on a real machine.
        forget(u"token"_s);
        forget(u"auth_cookies"_s);
        _opened.clear();
        if (!_console->isRunning())
            QVERIFY2(_console->start(_console->port()), qPrintable(_console->errorText()));
    }

    void cleanup()
    {
        // The agent lives in the library, not in a window: one a test left running would
        // refuse the next test's start.
        (void)TarlibFFI::instance().stopAgent();
    }

    void registerThenRunTheAgent()
    {
        auto app = _openApp();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        const QString email = _newEmail();
        QVERIFY(click(*app, "modeSwitch"));
        QCOMPARE(buttonText(*app, "submitPassword"), u"注册"_s);
        QVERIFY(typeInto(*app, "email", email));
        QVERIFY(typeInto(*app, "name", u"Ada"_s));
        QVERIFY(typeInto(*app, "password", kPassword));
        const qsizetype mark = _console->requests().size();
        QVERIFY(click(*app, "submitPassword"));

        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(_console->requestsSince(mark, u"POST"_s),
                     QStringList({u"POST /api/auth/sign-up/email -> 200"_s,
                                  u"POST /api/node/group/local -> 200"_s}));
        const QString problem = _signedInProblem(*app, email);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QCOMPARE(statusText(*app), kStopped);
        const QString started = _startProblem(*app);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QCOMPARE(buttonText(*app, "toggle"), u"停止"_s);
        QVERIFY2(!app->toastHost()->isVisible(), qPrintable(app->toastHost()->text()));

        QVERIFY(click(*app, "toggle"));
        QTRY_COMPARE(statusText(*app), kStopped);
        QCOMPARE(buttonText(*app, "toggle"), u"启动"_s);
        QVERIFY(!app->agentService()->isRunning());
        QVERIFY2(runningInLibrary().contains(u"\"running\":false"_s),
                 qPrintable(runningInLibrary()));
    }

    void signInWithPasswordThenRestart()
    {
        const QString email = _registeredAccount();
        {
            const qsizetype first = _console->requests().size();
            auto app = _openApp();
            QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
            QVERIFY(_signInWithPassword(*app, email, kPassword));
            QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
            const QString problem = _signedInProblem(*app, email);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            // Its update check must not be taken for one of the next run.
            QTRY_VERIFY(_console->requestsSince(first).contains(u"GET /download/VERSION -> 200"_s));
        }

        // The next start of the program: a new root in the same profile.
        const qsizetype mark = _console->requests().size();
        auto app = _openApp();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(app->agentService()->config().token, _console->nodeToken(email));
        // The home screen's update check is the first request of the new run, and it goes to
        // the download folder; once it has arrived, nothing else may have asked the console.
        QTRY_VERIFY(_console->requestsSince(mark).contains(u"GET /download/VERSION -> 200"_s));
        QCOMPARE(_console->requestsSince(mark, u"/api/"_s), QStringList());

        // The restored session runs the agent like a fresh one.
        const QString started = _startProblem(*app);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(click(*app, "toggle"));
        QTRY_COMPARE(statusText(*app), kStopped);
    }

    void signInWithEmailedCode()
    {
        const QString email = _registeredAccount();
        auto app = _openApp();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QVERIFY(click(*app, "tab_otp"));
        QVERIFY(typeInto(*app, "email", email));
        const qsizetype mark = _console->requests().size();
        QVERIFY(click(*app, "sendCode"));
        QTRY_VERIFY(!_console->mailedCode(email).isEmpty());
        QTRY_COMPARE(buttonText(*app, "sendCode"), u"60s"_s);

        QVERIFY(typeInto(*app, "code", _console->mailedCode(email)));
        QVERIFY(click(*app, "submitOtp"));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_COMPARE(_console->requestsSince(mark, u"POST"_s),
                     QStringList({u"POST /api/auth/email-otp/send-verification-otp -> 200"_s,
                                  u"POST /api/auth/sign-in/email-otp -> 200"_s,
                                  u"POST /api/node/group/local -> 200"_s}));
        const QString problem = _signedInProblem(*app, email);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void logoutWhileRunningKeepsTheNodeIdentity()
    {
        const QString email = _registeredAccount();
        auto app = _openApp();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QVERIFY(_signInWithPassword(*app, email, kPassword));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QString problem = _signedInProblem(*app, email);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        AgentService* agent = app->agentService();
        const QString nodeId = agent->config().nodeId;
        QVERIFY(!nodeId.isEmpty());
        QCOMPARE(Settings().nodeId(), nodeId);
        // The library itself is started with that identity.
        const QString startLine = u"agent started, node \"%1\""_s.arg(nodeId);
        qsizetype starts = startLines().size();
        QString started = _startProblem(*app);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QCOMPARE(startLines().size(), starts + 1);
        QVERIFY2(startLines().last().startsWith(startLine), qPrintable(startLines().last()));

        QVERIFY(click(*app, "logout"));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QVERIFY(!agent->isRunning());
        QVERIFY2(runningInLibrary().contains(u"\"running\":false"_s),
                 qPrintable(runningInLibrary()));
        QCOMPARE(stored(u"token"_s), std::nullopt);
        QCOMPARE(stored(u"auth_cookies"_s), std::nullopt);
        QCOMPARE(keysInKeyring(), QStringList());
        QCOMPARE(Settings().nodeId(), nodeId);

        // The next sign-in, on the same services, is the same node.
        QVERIFY(_signInWithPassword(*app, email, kPassword));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QCOMPARE(app->agentService(), agent);
        problem = _signedInProblem(*app, email);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(agent->config().nodeId, nodeId);
        starts = startLines().size();
        started = _startProblem(*app);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QCOMPARE(startLines().size(), starts + 1);
        QVERIFY2(startLines().last().startsWith(startLine), qPrintable(startLines().last()));
        QVERIFY(click(*app, "toggle"));
        QTRY_COMPARE(statusText(*app), kStopped);
    }

    void consoleGoingAwayAndComingBack()
    {
        const QString email = _registeredAccount();
        auto app = _openApp();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QVERIFY(_signInWithPassword(*app, email, kPassword));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        const QString problem = _signedInProblem(*app, email);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QString started = _startProblem(*app);
        QVERIFY2(started.isEmpty(), qPrintable(started));

        const quint16 port = _console->port();
        QVERIFY2(_console->stop(), qPrintable(_console->errorText()));
        QTRY_COMPARE(statusText(*app), kConnecting);
        QVERIFY(app->agentService()->isRunning());
        QCOMPARE(buttonText(*app, "toggle"), u"停止"_s);

        // Back on the same address with the same accounts: the running agent finds it again.
        QVERIFY2(_console->start(port), qPrintable(_console->errorText()));
        QCOMPARE(_console->port(), port);
        QTRY_COMPARE(statusText(*app), kConnected);
        QVERIFY2(!app->toastHost()->isVisible(), qPrintable(app->toastHost()->text()));

        QVERIFY(click(*app, "toggle"));
        QTRY_COMPARE(statusText(*app), kStopped);
    }

    void failuresShowTheirMessageAndStoreNothing_data()
    {
        QTest::addColumn<bool>("withCode");
        QTest::addColumn<bool>("consoleDown");
        QTest::addColumn<QString>("message");  // how the error line begins
        QTest::addColumn<QString>("answered"); // the console's answer, for a console that is up

        QTest::newRow("wrong password")
            << false << false << u"邮箱或密码错误"_s << u"POST /api/auth/sign-in/email -> 401"_s;
        QTest::newRow("unknown code") << true << false << u"验证码无效或已过期"_s
                                      << u"POST /api/auth/sign-in/email-otp -> 401"_s;
        QTest::newRow("console down, password") << false << true << u"网络请求失败"_s << QString();
        QTest::newRow("console down, code request")
            << true << true << u"网络请求失败"_s << QString();
    }

    void failuresShowTheirMessageAndStoreNothing()
    {
        QFETCH(bool, withCode);
        QFETCH(bool, consoleDown);
        QFETCH(QString, message);
        QFETCH(QString, answered);

        const QString email = _registeredAccount();
        auto restore = qScopeGuard([this] { setConsole(_console->url()); });
        if (consoleDown) {
            const QString dead = deadConsoleUrl();
            QVERIFY(!dead.isEmpty());
            setConsole(dead);
        }
        auto app = _openApp();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        const qsizetype mark = _console->requests().size();

        if (!withCode) {
            QVERIFY(_signInWithPassword(*app, email, u"not-"_s + kPassword));
        } else {
            QVERIFY(click(*app, "tab_otp"));
            QVERIFY(typeInto(*app, "email", email));
            QVERIFY(click(*app, "sendCode"));
            if (!consoleDown) {
                QTRY_VERIFY(!_console->mailedCode(email).isEmpty());
                QTRY_VERIFY(child<QAbstractButton>(*app, "submitOtp")->isEnabled());
                // Any six digits but the mailed ones.
                const int mailed = _console->mailedCode(email).toInt();
                const QString wrong = u"%1"_s.arg((mailed + 1) % 1000000, 6, 10, QChar(u'0'));
                QVERIFY(typeInto(*app, "code", wrong));
                QVERIFY(click(*app, "submitOtp"));
            }
        }

        QTRY_VERIFY2(errorLine(*app).startsWith(message), qPrintable(errorLine(*app)));
        QCOMPARE(app->screen(), TarvikApp::Screen::Login);
        if (!answered.isEmpty())
            QTRY_VERIFY(_console->requestsSince(mark).contains(answered));
        else
            QCOMPARE(_console->requestsSince(mark, u"POST"_s), QStringList());
        QCOMPARE(stored(u"token"_s), std::nullopt);
        QCOMPARE(stored(u"auth_cookies"_s), std::nullopt);
        QCOMPARE(keysInKeyring(), QStringList());
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
