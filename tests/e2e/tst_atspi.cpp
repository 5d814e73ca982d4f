// The whole program as a screen reader user drives it: the real application root on a real X
// display (Xvfb), its accessibility bridge on the AT-SPI bus, and a client in another process
// (atspi_driver.py, pyatspi) that signs in with a password and starts the agent using accessible
// actions only. The test starts the display, the AT-SPI bus and the development console itself,
// inside the private D-Bus session that the test script provides.

#include <QtGlobal>

#if defined(Q_OS_LINUX)

#include "platform/app_constants.h"
#include "platform/preferences.h"
#include "services/agent_service.h"
#include "services/api_service.h"
#include "services/session.h"
#include "services/tarlib_ffi.h"
#include "support/coro_test.h"
#include "support/dev_console.h"
#include "support/system_store.h"
#include "tarvik_app.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

const char* const kPython = "/usr/bin/python3";
const char* const kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
const QString kPassword = u"correct-horse-9"_s;

// What main() set up before the application existed, or why it could not.
struct Environment {
    pid_t xvfb = 0;
    pid_t bus = 0; // the AT-SPI bus launcher, leader of its own process group
    std::string missing;
};
Environment g_env;

// Starts `argv` in a process group of its own; writeFd, if not -1, stays open in the child.
pid_t spawn(const std::vector<std::string>& args, int keepFd = -1)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    setpgid(0, 0);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    if (keepFd < 0)
        dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Xvfb on a display number of its own choosing, told back through a pipe.
bool startDisplay()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    g_env.xvfb = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                        "1024x768x24", "-nolisten", "tcp"},
                       fds[1]);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// The AT-SPI bus of this D-Bus session; the bridge and the client find it through the session bus.
bool startAccessibilityBus()
{
    g_env.bus = spawn({kBusLauncher, "--launch-immediately"});
    // Ask for the address only once our launcher owns the name: asking earlier would have the
    // session bus start a launcher of its own.
    bool owned = false;
    for (int attempt = 0; attempt < 100 && !owned; ++attempt) {
        FILE* reply = popen("dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus "
                            "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                            "string:org.a11y.Bus 2>/dev/null",
                            "r");
        std::string answer;
        char buffer[128];
        while (reply && fgets(buffer, sizeof buffer, reply))
            answer += buffer;
        if (reply)
            pclose(reply);
        owned = answer.find("true") != std::string::npos;
        if (!owned)
            usleep(100 * 1000);
    }
    return owned;
}

void stopAll()
{
    // Only what this test started, by its process group.
    for (pid_t* pid : {&g_env.bus, &g_env.xvfb}) {
        if (*pid > 0) {
            kill(-*pid, SIGTERM);
            waitpid(*pid, nullptr, 0);
            *pid = 0;
        }
    }
}

void prepare()
{
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) {
        g_env.missing = "no D-Bus session (run under scripts/with-keyring)";
        return;
    }
    for (const char* tool : {"/usr/bin/Xvfb", kBusLauncher, kPython}) {
        if (access(tool, X_OK) != 0) {
            g_env.missing = std::string(tool) + " is not installed (scripts/bootstrap)";
            return;
        }
    }
    if (!startDisplay()) {
        g_env.missing = "Xvfb did not start";
        return;
    }
    if (!startAccessibilityBus()) {
        g_env.missing = "the AT-SPI bus did not start";
        return;
    }
    // The accessibility bridge lives in the X11 platform only; it talks even without a
    // desktop that switched assistive technology on.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
}

} // namespace

class TestAtSpi final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _data;
    std::optional<test::DevConsole> _console;

private slots:
    void initTestCase()
    {
        if (!g_env.missing.empty())
            QSKIP(g_env.missing.c_str());
        QCOMPARE(QGuiApplication::platformName(), u"xcb"_s);
        QVERIFY(_data.isValid());
        _console.emplace(QStringLiteral(TARVIK_TEST_BIN_DIR "/tarvik-devconsole"), _data.path());
        QVERIFY2(_console->start(), qPrintable(_console->errorText()));
        setUrlOverridesForTesting({_console->url(), _console->url() + u"/download/"_s});
        for (const QString& key : {u"token"_s, u"auth_cookies"_s})
            test::wait(test::systemStore().remove(key));
    }

    void cleanupTestCase()
    {
        if (!_console)
            return;
        (void)TarlibFFI::instance().stopAgent();
        for (const QString& key : {u"token"_s, u"auth_cookies"_s})
            test::wait(test::systemStore().remove(key));
        setUrlOverridesForTesting({});
        QVERIFY2(_console->stop(), qPrintable(_console->errorText()));
    }

    void signInAndStartThroughAccessibleActionsOnly()
    {
        // An account the console knows, made with a store of its own.
        const QString email = u"reader@example.org"_s;
        {
            MemoryPreferences scratch;
            Session apiSession(scratch);
            ApiService api(apiSession, nullptr);
            test::wait(api.signUp(email, kPassword, u"Ada"_s));
        }

        TarvikApp::Dependencies deps;
        deps.agentStatusPeriod = 100ms;
        deps.agentLogPeriod = 100ms;
        deps.openUrl = [](const QUrl&) {};
        TarvikApp app(deps);
        app.resize(720, 640);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QTRY_COMPARE(app.screen(), TarvikApp::Screen::Login);

        QProcess driver;
        driver.setProcessChannelMode(QProcess::MergedChannels);
        driver.start(QString::fromLatin1(kPython),
                     {QStringLiteral(TARVIK_SOURCE_DIR "/tests/e2e/atspi_driver.py"),
                      QCoreApplication::applicationName(), email, kPassword});
        QVERIFY(driver.waitForStarted(10000));
        // The driver's calls are answered by this process's event loop: keep it turning.
        QVERIFY(QTest::qWaitFor([&] { return driver.state() == QProcess::NotRunning; }, 90000));
        const QString output = QString::fromUtf8(driver.readAll());
        QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0,
                 qPrintable(output));

        // What the client saw is what happened.
        QCOMPARE(app.screen(), TarvikApp::Screen::Home);
        QVERIFY(app.agentService()->isRunning());
        QVERIFY(app.agentService()->isConnected());
        QCOMPARE(app.currentPage()->findChild<QLabel*>(u"statusText"_s)->text(), u"已连接"_s);
        QCOMPARE(test::wait(test::systemStore().read(u"token"_s)),
                 std::optional<QString>(_console->nodeToken(email)));
        (void)app.agentService()->stop();
        app.dispose();
    }
};

int main(int argc, char** argv)
{
    prepare();
    int status = 0;
    {
        QApplication app(argc, argv);
        app.setApplicationName(QStringLiteral("tst_atspi"));
        TestAtSpi test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    stopAll();
    return status;
}

#else

#include <QTest>

// AT-SPI is the Linux accessibility bus; other platforms have their own and no such client here.
class TestAtSpi final : public QObject {
    Q_OBJECT
private slots:
    void signInAndStartThroughAccessibleActionsOnly() { QSKIP("AT-SPI exists on Linux only"); }
};
QTEST_MAIN(TestAtSpi)

#endif

#include "tst_atspi.moc"
