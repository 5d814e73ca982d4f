#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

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

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
