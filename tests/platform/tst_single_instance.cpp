#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>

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

    void namesAreKeptApartByKey()
    {
        tarvik::SingleInstance a(freshKey());
        tarvik::SingleInstance b(freshKey());
        QVERIFY(a.claim());
        QVERIFY(b.claim());
        QVERIFY(a.lockPath() != b.lockPath());
    }

    void aLockLeftByAnEarlierProcessWithOurIdIsStale()
    {
        // Ids come round again (under Wine the first program after the Wine server starts always
        // has the same one): a crashed copy's lock can name this very process.
        const QString key = freshKey();
        const QString lockPath = tarvik::SingleInstance(key).lockPath();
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
        tarvik::SingleInstance next(key);
        QVERIFY(!next.claim());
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
