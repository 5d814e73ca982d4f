#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>

#if defined(Q_OS_WIN)
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using QuitOutcome = tarvik::SingleInstance::QuitOutcome;

namespace {

// This program again, as the first copy in a process of its own: "--first KEY [--stay]". It
// says "ready" once it listens and "tidied" as it ends, before its instance goes. With --stay it
// takes quit requests on and does not end.
int runFirstCopy(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    tarvik::SingleInstance instance(arguments.value(2));
    if (!instance.claim())
        return 3;
    if (!arguments.contains(u"--stay"_s))
        QObject::connect(&instance, &tarvik::SingleInstance::quitRequested, &app,
                         [] { QCoreApplication::exit(0); });
    std::puts("ready");
    std::fflush(stdout);
    const int code = QCoreApplication::exec();
    std::puts("tidied");
    std::fflush(stdout);
    return code;
}

#if defined(Q_OS_WIN)
// The user this test runs as, read here rather than through the code under test.
QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    char buffer[256];
    DWORD size = sizeof(buffer);
    QString sid;
    wchar_t* text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
        sid = QString::fromWCharArray(text);
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}
#endif

} // namespace

class TestSingleInstance final : public QObject {
    Q_OBJECT

private:
    // Never the application's own name: a running Tarvik must not see these tests.
    static QString freshKey()
    {
        return u"tarvik-test-"_s + QUuid::createUuid().toString(QUuid::Id128);
    }

    // A later copy is another process, so the first copy's event loop runs while the later one
    // hands over: claim from another thread while this one's loop runs. (Done inline, the later
    // copy's write cannot complete under Wine, whose pipes hold no unread bytes: Qt makes them
    // with no buffer, which Windows rounds up and Wine does not.)
    static int claimElsewhere(const QString& key)
    {
        std::atomic<int> claimed = -1;
        std::thread later([&claimed, key] {
            tarvik::SingleInstance copy(key);
            claimed = copy.claim() ? 1 : 0;
        });
        (void)QTest::qWaitFor([&claimed] { return claimed != -1; }, 20000);
        later.join();
        return claimed;
    }

    // A quit request from another thread, as claimElsewhere makes its claim.
    static QuitOutcome askToQuitElsewhere(const QString& key, std::chrono::milliseconds timeout)
    {
        std::atomic<int> outcome = -1;
        std::thread asker([&outcome, key, timeout] {
            outcome = int(tarvik::SingleInstance::askRunningCopyToQuit(key, timeout));
        });
        (void)QTest::qWaitFor([&outcome] { return outcome != -1; }, 20000);
        asker.join();
        return QuitOutcome(outcome.load());
    }

private slots:
    void laterCopyAsksTheFirstToComeForward()
    {
        const QString key = freshKey();
        tarvik::SingleInstance first(key);
        QVERIFY(first.claim());
        QSignalSpy activations(&first, &tarvik::SingleInstance::activationRequested);

        QCOMPARE(claimElsewhere(key), 0);
        QTRY_COMPARE(activations.count(), 1);

        QCOMPARE(claimElsewhere(key), 0);
        QTRY_COMPARE(activations.count(), 2);
    }

    void theNextCopyTakesOverOnceTheFirstHasGone()
    {
        const QString key = freshKey();
        QString socket;
        {
            tarvik::SingleInstance first(key);
            QVERIFY(first.claim());
            socket = first.serverName();
        }
        tarvik::SingleInstance next(key);
        QVERIFY(next.claim());
        QSignalSpy activations(&next, &tarvik::SingleInstance::activationRequested);
        QCOMPARE(claimElsewhere(key), 0);
        QTRY_COMPARE(activations.count(), 1);
        QCOMPARE(next.serverName(), socket);
    }

    // Asked to quit, the first copy ends; the asker learns of it only once it has ended, and
    // reports a copy that does not end in time.
    void quitRequest_data()
    {
        QTest::addColumn<bool>("endsWhenAsked");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("outcome");
        QTest::newRow("ends") << true << 15000 << int(QuitOutcome::Ended);
        QTest::newRow("does not end in time") << false << 300 << int(QuitOutcome::StillRunning);
    }

    void quitRequest()
    {
        QFETCH(bool, endsWhenAsked);
        QFETCH(int, timeoutMs);
        QFETCH(int, outcome);
        const QString key = freshKey();
        QCOMPARE(tarvik::SingleInstance::askRunningCopyToQuit(key, 5s), QuitOutcome::NotRunning);

        QProcess first;
        QStringList arguments{u"--first"_s, key};
        if (!endsWhenAsked)
            arguments << u"--stay"_s;
        first.start(QCoreApplication::applicationFilePath(), arguments);
        const auto stop = qScopeGuard([&first] {
            first.kill();
            first.waitForFinished();
        });
        QVERIFY(first.waitForStarted());
        QByteArray said;
        while (!said.contains("ready\n")) {
            QVERIFY2(first.waitForReadyRead(20000), said.constData());
            said += first.readAllStandardOutput().replace("\r\n", "\n");
        }

        QCOMPARE(int(tarvik::SingleInstance::askRunningCopyToQuit(
                     key, std::chrono::milliseconds(timeoutMs))),
                 outcome);
        if (!endsWhenAsked) {
            QCOMPARE(first.state(), QProcess::Running);
            return;
        }
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(first.readAllStandardOutput().contains("tidied"));
        // Nothing of it is left to answer, and the asker never took its place.
        QCOMPARE(tarvik::SingleInstance::askRunningCopyToQuit(key, 5s), QuitOutcome::NotRunning);
        tarvik::SingleInstance next(key);
        QVERIFY(next.claim());
    }

    // A first copy that takes the connection but never answers (its event loop is stuck, or
    // someone else answers for it): a later copy runs on its own rather than not at all, and a
    // quit request says that a copy still runs.
    void aFirstCopyThatDoesNotAnswerIsNotWaitedFor()
    {
        const QString key = freshKey();
        tarvik::SingleInstance first(key);
        QVERIFY(first.claim());
        // This thread's event loop does not run while the later copy asks: nothing answers.
        bool claimed = false;
        bool primary = true;
        std::thread later([&] {
            tarvik::SingleInstance copy(key, 300ms);
            claimed = copy.claim();
            primary = copy.isPrimary();
        });
        later.join();
        QVERIFY(claimed);
        QVERIFY(!primary);
        QCOMPARE(tarvik::SingleInstance::askRunningCopyToQuit(key, 300ms),
                 QuitOutcome::StillRunning);
    }

#if defined(Q_OS_WIN)
    // Pipe names are seen machine-wide: the name carries the user and the session, and the
    // pipe admits its own user alone.
    void channelBelongsToTheUserAndSession()
    {
        const QString sid = currentUserSid();
        QVERIFY(!sid.isEmpty());
        DWORD session = 0;
        QVERIFY(ProcessIdToSessionId(GetCurrentProcessId(), &session));
        const QString key = freshKey();
        tarvik::SingleInstance first(key);
        QCOMPARE(first.serverName(), u"%1-%2-%3"_s.arg(key, sid).arg(session));
        QCOMPARE(first.lockName(), u"Local\\%1-%2"_s.arg(key, sid));
        QVERIFY(first.claim());

        QLocalSocket probe;
        probe.connectToServer(first.serverName());
        QVERIFY(probe.waitForConnected(5000));
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        QCOMPARE(GetSecurityInfo(reinterpret_cast<HANDLE>(probe.socketDescriptor()),
                                 SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 &dacl, nullptr, &descriptor),
                 DWORD(ERROR_SUCCESS));
        const auto release = qScopeGuard([descriptor] { LocalFree(descriptor); });
        QVERIFY(dacl);
        QCOMPARE(int(dacl->AceCount), 1);
        ACCESS_ALLOWED_ACE* ace = nullptr;
        QVERIFY(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
        QCOMPARE(int(ace->Header.AceType), ACCESS_ALLOWED_ACE_TYPE);
        wchar_t* text = nullptr;
        QVERIFY(ConvertSidToStringSidW(&ace->SidStart, &text));
        const QString allowed = QString::fromWCharArray(text);
        LocalFree(text);
        QCOMPARE(allowed, sid);
    }
#else
    // Only the user's own runtime folder, or else a private folder under the user's cache:
    // never a shared one, where another user could place the socket first.
    void channelLivesInAPrivateFolder_data()
    {
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<bool>("inRuntime");
        QTest::newRow("private runtime folder") << u"private"_s << true;
        QTest::newRow("runtime folder others may enter") << u"shared"_s << false;
        QTest::newRow("relative runtime folder") << u"relative"_s << false;
        QTest::newRow("no runtime folder") << QString() << false;
    }

    void channelLivesInAPrivateFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(bool, inRuntime);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString runtimeDir = home.filePath(u"run"_s);
        QVERIFY(QDir().mkpath(runtimeDir));
        const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QVERIFY(QFile::setPermissions(runtimeDir, runtime == u"shared"_s
                                                      ? owner | QFile::ReadGroup | QFile::ExeGroup |
                                                            QFile::ReadOther | QFile::ExeOther
                                                      : owner));
        const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", previousRuntime);
            qputenv("XDG_CACHE_HOME", previousCache);
        });
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR",
                    runtime == u"relative"_s ? QByteArray("run") : QFile::encodeName(runtimeDir));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(u"cache"_s)));

        const QString key = freshKey();
        tarvik::SingleInstance first(key);
        const QString folder = inRuntime ? runtimeDir : home.filePath(u"cache/tarvik"_s);
        QCOMPARE(first.serverName(), folder + u'/' + key + u".sock"_s);
        QCOMPARE(first.lockName(), folder + u'/' + key + u".lock"_s);
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(folder).permissions() & others, QFile::Permissions());
        QVERIFY(first.claim());
        QVERIFY(first.isPrimary());
        QCOMPARE(claimElsewhere(key), 0);
    }

    // A first copy that cannot listen on its channel still runs, but nobody can reach it: a
    // later launch runs on its own rather than not at all, and a quit request tells the
    // installer that a copy still runs, without ever becoming one itself.
    void aFirstCopyThatCannotListen_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("a folder where the socket goes") << u"folder"_s;
        // A socket's path holds 107 bytes at most; the lock's has no such limit.
        QTest::newRow("a path too long for a socket") << u"long path"_s;
    }

    void aFirstCopyThatCannotListen()
    {
        QFETCH(QString, obstacle);
        QString key = freshKey();
        if (obstacle == u"long path"_s)
            key += QString(120, u'x');
        tarvik::SingleInstance first(key);
        QVERIFY(!first.serverName().isEmpty());
        if (obstacle == u"folder"_s)
            QVERIFY(QDir().mkpath(first.serverName()));
        const auto tidy = qScopeGuard([&first] { QDir().rmdir(first.serverName()); });
        QSignalSpy activations(&first, &tarvik::SingleInstance::activationRequested);
        QSignalSpy quits(&first, &tarvik::SingleInstance::quitRequested);
        QVERIFY(first.claim());
        QVERIFY(first.isPrimary());
        QLocalSocket probe;
        probe.connectToServer(first.serverName());
        QVERIFY(!probe.waitForConnected(1000));

        // Asked while this copy's event loop runs, as another process would ask it: a channel
        // that worked would have answered both.
        QCOMPARE(claimElsewhere(key), 1);
        QCOMPARE(askToQuitElsewhere(key, 300ms), QuitOutcome::StillRunning);
        QCOMPARE(activations.count(), 0);
        QCOMPARE(quits.count(), 0);
    }
#endif

    void namesAreKeptApartByKey()
    {
        tarvik::SingleInstance a(freshKey());
        tarvik::SingleInstance b(freshKey());
        QVERIFY(a.claim());
        QVERIFY(b.claim());
        QVERIFY(a.lockName() != b.lockName());
        QVERIFY(a.serverName() != b.serverName());
    }

    void aLockLeftByAnEarlierProcessWithOurIdIsStale()
    {
        // Ids come round again (under Wine the first program after the Wine server starts always
        // has the same one): a crashed copy's lock can name this very process.
        const QString key = freshKey();
#if defined(Q_OS_WIN)
        QSKIP("Windows keeps no lock file: the lock is a mutex, which ends with its process");
#endif
        const QString lockPath = tarvik::SingleInstance(key).lockName();
        {
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                       QCoreApplication::applicationName().toUtf8() + '\n' +
                       QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() +
                       '\n');
        }
        tarvik::SingleInstance copy(key);
        QVERIFY(copy.claim());
        // ... while a lock this process does hold still keeps the next copy out.
        QCOMPARE(claimElsewhere(key), 0);
    }
};

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string_view(argv[1]) == "--first")
        return runFirstCopy(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_single_instance.moc"
