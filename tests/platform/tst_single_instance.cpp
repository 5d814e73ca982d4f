#include "platform/single_instance.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;

class TestSingleInstance final : public QObject {
    Q_OBJECT

private:
    // Never the application's own name: a running Tarvik must not see these tests.
    static QString freshKey() { return u"tarvik-test-"_s + QUuid::createUuid().toString(QUuid::Id128); }

private slots:
    void laterCopyAsksTheFirstToComeForward()
    {
        const QString key = freshKey();
        tarvik::SingleInstance first(key);
        QVERIFY(first.claim());
        QSignalSpy activations(&first, &tarvik::SingleInstance::activationRequested);

        tarvik::SingleInstance second(key);
        QVERIFY(!second.claim());
        QVERIFY(!second.isPrimary());
        QTRY_COMPARE(activations.count(), 1);

        tarvik::SingleInstance third(key);
        QVERIFY(!third.claim());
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
        tarvik::SingleInstance later(key);
        QVERIFY(!later.claim());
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
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
