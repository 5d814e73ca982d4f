// Faults injected into the running program: the credential store's daemon killed under it, the
// console restarted while signed in, replies cut off in the middle of their body, and a hostile
// agent library put where the program looks for its own. In each case the program must say what
// failed, keep working, and leave no credential in a file.
//
// The keyring here is private to this test (its own D-Bus daemon without service activation, so
// a killed keyring stays dead instead of being restarted behind the test's back, and its own
// gnome-keyring-daemon), since the suite's shared keyring serves the tests running beside it.

#include "platform/app_constants.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/agent_service.h"
#include "services/api_service.h"
#include "services/http.h"
#include "services/session.h"
#include "services/tarlib_ffi.h"
#include "services/update_service.h"
#include "support/api_service_peer.h"
#include "support/app_driver.h"
#include "support/coro_test.h"
#include "support/dev_console.h"
#include "support/home_scan.h"
#include "support/scripted_agent.h"
#include "support/system_store.h"
#include "support/tarlib_ffi_peer.h"
#include "tarvik_app.h"
#include "ui/alert.h"
#include "ui/page_stack.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

using test::child;
using test::click;
using test::statusText;
using test::typeInto;

namespace {

const QString kPassword = u"correct-horse-9"_s;

QString errorLine(TarvikApp& app)
{
    auto* line = child<ui::Alert>(app, "errorLine");
    return line && line->isVisible() ? line->text() : QString();
}

// Regular files under `root` holding `needle` as UTF-8 bytes.
QStringList filesContaining(const QString& root, const QString& needle)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle.toUtf8()))
            found << file.fileName();
    }
    return found;
}

// A server that answers every request with the head of a reply and the first bytes of its
// body, then closes the connection: a reply cut off in the middle.
class CuttingServer final : public QTcpServer {
public:
    explicit CuttingServer(QByteArray head) : _head(std::move(head))
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    _request += socket->readAll();
                    if (!_request.contains("\r\n\r\n"))
                        return;
                    _request.clear();
                    socket->write(_head);
                    socket->flush();
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return u"http://127.0.0.1:%1"_s.arg(serverPort()); }

private:
    QByteArray _head;
    QByteArray _request;
};

} // namespace

class TestFaults final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir; // the private bus, the keyring's data, the console's data, libraries
    std::unique_ptr<QProcess> _bus;
    std::unique_ptr<QProcess> _keyring;
    std::optional<test::DevConsole> _console;
    int _emails = 0;

    bool _startKeyring()
    {
        _keyring = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_DATA_HOME"_s, _dir.filePath(u"keyring-data"_s));
        _keyring->setProcessEnvironment(env);
        // The daemon refuses a control folder that others could read.
        QDir().mkpath(_dir.filePath(u"keyring-control"_s));
        QFile::setPermissions(_dir.filePath(u"keyring-control"_s), QFileDevice::ReadOwner |
                                                                       QFileDevice::WriteOwner |
                                                                       QFileDevice::ExeOwner);
        _keyring->start(u"gnome-keyring-daemon"_s,
                        {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s,
                         u"--control-directory="_s + _dir.filePath(u"keyring-control"_s)});
        if (!_keyring->waitForStarted(10000))
            return false;
        _keyring->write("tarvik-test\n");
        _keyring->closeWriteChannel();
        // Ready once it owns the secret service's name on the private bus.
        return QTest::qWaitFor(
            [] {
                QProcess ask;
                ask.start(u"gdbus"_s,
                          {u"call"_s, u"--session"_s, u"--dest"_s, u"org.freedesktop.DBus"_s,
                           u"--object-path"_s, u"/org/freedesktop/DBus"_s, u"--method"_s,
                           u"org.freedesktop.DBus.NameHasOwner"_s, u"org.freedesktop.secrets"_s});
                return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("true");
            },
            10000);
    }

    void _killKeyring()
    {
        if (!_keyring)
            return;
        _keyring->kill();
        _keyring->waitForFinished(10000);
        _keyring.reset();
    }

    std::unique_ptr<TarvikApp> _openApp(Preferences* prefs = nullptr)
    {
        TarvikApp::Dependencies deps;
        deps.preferences = prefs;
        deps.agentStatusPeriod = 100ms;
        deps.agentLogPeriod = 100ms;
        deps.openUrl = [](const QUrl&) {};
        deps.toastHideAfter = 1h;
        auto app = std::make_unique<TarvikApp>(deps);
        app->resize(720, 640);
        app->show();
        return app;
    }

    QString _registeredAccount()
    {
        const QString email = u"fault%1@example.org"_s.arg(++_emails);
        MemoryPreferences scratch;
        Session apiSession(scratch);
        ApiService api(apiSession, nullptr);
        test::wait(api.signUp(email, kPassword, u"Ada"_s));
        return email;
    }

    static bool _signIn(TarvikApp& app, const QString& email)
    {
        return typeInto(app, "email", email) && typeInto(app, "password", kPassword) &&
               click(app, "submitPassword");
    }

    void _setConsole(const QString& url)
    {
        setUrlOverridesForTesting({url, url + u"/download/"_s});
    }

private slots:
    void initTestCase()
    {
#ifndef Q_OS_LINUX
        QSKIP("drives a private D-Bus daemon and gnome-keyring, which only the Linux build has");
#endif
        QVERIFY(_dir.isValid());
        QFile config(_dir.filePath(u"bus.conf"_s));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n")
                .arg(_dir.filePath(u"bus"_s))
                .toUtf8());
        config.close();
        _bus = std::make_unique<QProcess>();
        _bus->start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s,
                                       u"--print-address=1"_s});
        QVERIFY(_bus->waitForStarted(10000));
        while (!_bus->canReadLine() && _bus->waitForReadyRead(10000)) {
        }
        const QByteArray address = _bus->readLine().trimmed();
        QVERIFY2(address.startsWith("unix:"), address.constData());
        // Nothing in this process has spoken to a session bus yet: from here on it is this one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(_startKeyring());

        _console.emplace(QStringLiteral(TARVIK_TEST_BIN_DIR "/tarvik-devconsole"),
                         _dir.filePath(u"console"_s));
        QVERIFY2(_console->start(), qPrintable(_console->errorText()));
        _setConsole(_console->url());
        test::wait(test::systemStore().remove(u"token"_s));
        test::wait(test::systemStore().remove(u"auth_cookies"_s));
    }

    void cleanupTestCase()
    {
        if (_keyring) {
            test::wait(test::systemStore().remove(u"token"_s));
            test::wait(test::systemStore().remove(u"auth_cookies"_s));
        }
        (void)TarlibFFI::instance().stopAgent();
        setUrlOverridesForTesting({});
        _killKeyring();
        if (_console)
            _console->stop();
        if (_bus) {
            _bus->terminate();
            _bus->waitForFinished(10000);
        }
    }

    void init()
    {
        // Every test starts signed out, whatever the one before it left behind.
        if (_keyring) {
            test::wait(test::systemStore().remove(u"token"_s));
            test::wait(test::systemStore().remove(u"auth_cookies"_s));
        }
        if (!_keyring)
            QVERIFY(_startKeyring());
        if (!_console->isRunning())
            QVERIFY2(_console->start(_console->port()), qPrintable(_console->errorText()));
    }

    void cleanup()
    {
        (void)TarlibFFI::instance().stopAgent();
    }

    void consoleRestartedWhileSignedIn()
    {
        const QString email = _registeredAccount();
        auto app = _openApp();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QVERIFY(_signIn(*app, email));
        QTRY_VERIFY2(app->screen() == TarvikApp::Screen::Home, qPrintable(errorLine(*app)));
        QTRY_COMPARE(app->agentService()->config().token, _console->nodeToken(email));
        QVERIFY(click(*app, "toggle"));
        QTRY_COMPARE_WITH_TIMEOUT(statusText(*app), u"已连接"_s, 10000);

        const quint16 port = _console->port();
        QVERIFY2(_console->stop(), qPrintable(_console->errorText()));
        QVERIFY2(_console->start(port), qPrintable(_console->errorText()));
        // The console forgot its sessions, but the agent's line comes back on its own.
        QTRY_COMPARE_WITH_TIMEOUT(statusText(*app), u"已连接"_s, 10000);

        // A sign-in after the restart works on the same services.
        QVERIFY(click(*app, "logout"));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QVERIFY(_signIn(*app, email));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QCOMPARE(test::wait(test::systemStore().read(u"token"_s)), _console->nodeToken(email));
        QVERIFY(click(*app, "logout"));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
    }

    void requestsCutMidBody_data()
    {
        QTest::addColumn<QByteArray>("head");
        const QByteArray cookie = "Set-Cookie: sid=cut-session; Path=/\r\n";
        QTest::newRow("content-length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + cookie +
                          "Content-Length: 400\r\n\r\n{\"token\":\"cut-tok");
        QTest::newRow("chunked") << QByteArray(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + cookie +
            "Transfer-Encoding: chunked\r\n\r\n100\r\n{\"token\":\"cut-tok");
    }

    void requestsCutMidBody()
    {
        QFETCH(QByteArray, head);
        const bool chunked = head.contains("chunked");
        CuttingServer server(head);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        _setConsole(server.url());
        auto restore = qScopeGuard([this] { _setConsole(_console->url()); });

        // Every request of the console client and the update check fails; none completes with
        // what half a body holds.
        MemoryPreferences prefs;
        Session apiSession(prefs);
        ApiService api(apiSession, nullptr);
        test::wait(api.init());
        auto fails = [](auto task) {
            try {
                test::wait(std::move(task));
            } catch (const NetworkError&) {
                return u"network"_s;
            } catch (const std::exception&) {
                return u"other"_s;
            }
            return u"completed"_s;
        };
        // Qt reports a body cut short of its Content-Length as a broken connection, but ends a
        // chunked body that stops before its last chunk as if it were whole: the request then
        // fails only where the body is decoded.
        // Which of the two it is depends on whether the close arrives with the last bytes.
        auto check = [chunked](const QString& outcome) {
            return chunked ? outcome != u"completed"_s : outcome == u"network"_s;
        };
        QVERIFY(check(fails(api.signIn(u"a@b.c"_s, kPassword))));
        QVERIFY(check(fails(api.signInWithOtp(u"a@b.c"_s, u"123456"_s))));
        QVERIFY(check(fails(api.getSiteConfig())));
        QVERIFY(check(fails(api.getOrCreateLocalNodeGroup())));
        // The update check takes a chunked file as it came, final line break or not, since Qt
        // cannot tell a cut one from a whole one; one short of its Content-Length is a network
        // error.
        const QString update = fails(UpdateService::checkUpdate(u"0.0.1"_s));
        QVERIFY2(chunked ? update != u"other"_s : update == u"network"_s, qPrintable(update));
        if (!chunked) {
            QCOMPARE(test::ApiServicePeer::cookieHeader(api), QString());
            QVERIFY(prefs.values().isEmpty());
        }

        // The program itself: the sign-in shows an error and stores no token.
        auto app = _openApp();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QVERIFY(_signIn(*app, u"a@b.c"_s));
        QTRY_VERIFY(!errorLine(*app).isEmpty());
        if (!chunked)
            QVERIFY2(errorLine(*app).startsWith(u"网络请求失败"_s), qPrintable(errorLine(*app)));
        QCOMPARE(app->screen(), TarvikApp::Screen::Login);
        QCOMPARE(test::wait(test::systemStore().read(u"token"_s)), std::nullopt);
        test::wait(test::systemStore().remove(u"auth_cookies"_s));
    }

    void hostileLibraryBetweenRuns_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a library") << u"text"_s;
        QTest::newRow("empty file") << u"empty"_s;
        QTest::newRow("truncated library") << u"truncated"_s;
        QTest::newRow("export missing") << u"incomplete"_s;
        QTest::newRow("garbage replies") << u"garbage"_s;
    }

    void hostileLibraryBetweenRuns()
    {
        QFETCH(QString, kind);
        const QString standIn =
            QCoreApplication::applicationDirPath() + u'/' + agentLibraryFileName();
        auto restore = qScopeGuard([] {
            test::TarlibFFIPeer::useLibrary({});
            test::TarlibFFIPeer::reset();
        });
        // A process cannot unload a library it has used, so each run gets a folder of its own
        // where the library beside the program has the same name.
        auto runWith = [&](const QString& run, const auto& place) {
            const QString dir = _dir.filePath(kind + u'-' + run);
            QDir().mkpath(dir);
            const QString path = dir + u'/' + agentLibraryFileName();
            place(path);
            test::TarlibFFIPeer::reset();
            test::TarlibFFIPeer::useLibrary(path);
            return path;
        };
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"node-token"_s);

        // The run before: the program works with its own library.
        runWith(u"before"_s, [&](const QString& path) { QVERIFY(QFile::copy(standIn, path)); });
        {
            auto app = _openApp(&prefs);
            QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        }

        // The next run finds a hostile file in its place.
        const QString hostile = runWith(u"after"_s, [&](const QString& path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (kind == u"text"_s) {
                file.write("#!/bin/sh\nrm -rf ~\n");
            } else if (kind == u"truncated"_s) {
                QFile whole(standIn);
                QVERIFY(whole.open(QIODevice::ReadOnly));
                file.write(whole.read(4096));
            } else if (kind == u"incomplete"_s || kind == u"garbage"_s) {
                file.close();
                QFile::remove(path);
                QVERIFY(QFile::copy(test::builtLibraryPath(kind == u"incomplete"_s
                                                               ? u"tarvik_incomplete"_s
                                                               : u"tarvik_scripted"_s),
                                    path));
            }
        });
        std::optional<test::ScriptedAgent> scripted;
        if (kind == u"garbage"_s) {
            scripted.emplace(hostile);
            for (const char* name :
                 {"StartAgent", "StopAgent", "GetStatus", "GetLogs", "GetVersion"})
                scripted->setDefault(name, QByteArray("\xff\xfe{\"status\":", 12));
        }
        auto app = _openApp(&prefs);
        if (kind != u"garbage"_s) {
            // The error page names the library and what went wrong; nothing else runs.
            QTRY_COMPARE(app->screen(), TarvikApp::Screen::LibraryError);
            auto* page = app->currentPage();
            QVERIFY(page && page->objectName() == u"libraryErrorPage"_s);
            QVERIFY(app->agentService() == nullptr);
            // Putting the right file back and pressing retry recovers without a restart.
            QVERIFY(QFile::remove(hostile));
            QVERIFY(QFile::copy(standIn, hostile));
            const auto buttons = page->findChildren<QAbstractButton*>();
            QVERIFY(!buttons.isEmpty());
            QTest::mouseClick(buttons.first(), Qt::LeftButton);
            QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        } else {
            // A library that loads but answers garbage: the program stays up and says so.
            QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
            QVERIFY(click(*app, "toggle"));
            QTRY_VERIFY(app->toastHost()->isVisible());
            QCOMPARE(app->toastHost()->variant(), ui::ToastHost::Variant::Destructive);
            QVERIFY(!app->agentService()->isRunning());
            // A start that was not confirmed starts no polling of the garbage.
            QCOMPARE(scripted->calls("GetStatus"), 0);
            QCOMPARE(app->screen(), TarvikApp::Screen::Home);
        }
    }

    // The store keeps working once its daemon is back, for values kept whole and split alike:
    // what was stored before reads back, and a new value replaces it.
    void keyringRestartedUnderTheStore_data()
    {
        QTest::addColumn<qsizetype>("length");
        QTest::newRow("one entry") << qsizetype(40);
        QTest::newRow("split over entries") << 3 * SystemPreferences::credentialPieceBytes;
    }

    void keyringRestartedUnderTheStore()
    {
        QFETCH(qsizetype, length);
        SystemPreferences store(u"TarvikFaults"_s, SystemPreferences::credentialPieceBytes);
        const QString before = QString(length, u'a');
        const QString after = QString(length, u'b');
        test::wait(store.write(u"token"_s, before));

        _killKeyring();
        QVERIFY(_startKeyring());
        try {
            QCOMPARE(test::wait(store.read(u"token"_s)), before);
            test::wait(store.write(u"token"_s, after));
            QCOMPARE(test::wait(store.read(u"token"_s)), after);
            test::wait(store.remove(u"token"_s));
            QCOMPARE(test::wait(store.read(u"token"_s)), std::nullopt);
        } catch (const PreferencesError& error) {
            QFAIL(error.what());
        }
    }

    void keyringKilledWhileHomeShownThenLogOut()
    {
        const QString email = _registeredAccount();
        auto app = _openApp();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QVERIFY(_signIn(*app, email));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        const QString token = _console->nodeToken(email);
        QCOMPARE(test::wait(test::systemStore().read(u"token"_s)), token);

        _killKeyring();
        QVERIFY(click(*app, "logout"));
        // A clear error, and the log-out changed nothing: this run stays signed in with the
        // token the store still holds.
        QTRY_VERIFY(app->toastHost()->isVisible());
        QCOMPARE(app->toastHost()->variant(), ui::ToastHost::Variant::Destructive);
        QVERIFY2(!app->toastHost()->text().trimmed().isEmpty(), "the error toast is empty");
        QCOMPARE(app->screen(), TarvikApp::Screen::Home);
        QCOMPARE(app->agentService()->config().token, token);

        // Nothing fell back to a plain file while the store was gone.
        QCOMPARE(test::filesUnderHomeContaining(token), QStringList());
        QCOMPARE(filesContaining(_dir.filePath(u"keyring-data"_s), token), QStringList());

        // Once the store is back, the same log-out goes through.
        QVERIFY(_startKeyring());
        QVERIFY(click(*app, "logout"));
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Login);
        QCOMPARE(test::wait(test::systemStore().read(u"token"_s)), std::nullopt);
        QCOMPARE(test::wait(test::systemStore().read(u"auth_cookies"_s)), std::nullopt);

        // And a sign-in after it stores the new session.
        QVERIFY(_signIn(*app, email));
        QTRY_VERIFY2(app->screen() == TarvikApp::Screen::Home, qPrintable(errorLine(*app)));
        QCOMPARE(test::wait(test::systemStore().read(u"token"_s)), token);
    }
};

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
