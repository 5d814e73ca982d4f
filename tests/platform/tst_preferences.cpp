#include "platform/preferences.h"
#include "services/errors.h"
#include "support/coro_test.h"
#include "support/home_scan.h"

#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace tarvik;

class TestPreferences final : public QObject {
    Q_OBJECT

private slots:
    void roundTripsEachKindOfKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("credential token") << u"token"_s;
        QTest::newRow("credential cookies") << u"auth_cookies"_s;
        QTest::newRow("plain setting") << u"node_id"_s;
    }

    void roundTripsEachKindOfKey()
    {
        QFETCH(QString, key);
        SystemPreferences store(u"TarvikTest-"_s + QUuid::createUuid().toString(QUuid::Id128));
        QCOMPARE(test::wait(store.read(key)), std::nullopt);

        test::wait(store.write(key, u"第一 value"_s));
        QCOMPARE(test::wait(store.read(key)), std::optional(u"第一 value"_s));

        test::wait(store.write(key, u""_s));
        QCOMPARE(test::wait(store.read(key)), std::optional(u""_s));

        test::wait(store.remove(key));
        QCOMPARE(test::wait(store.read(key)), std::nullopt);
        // Removing what is not there is not an error.
        test::wait(store.remove(key));
    }

    void largeCredentialRoundTrips()
    {
        SystemPreferences store(u"TarvikTest-large"_s);
        QString big;
        for (int i = 0; big.size() < 16 * 1024; ++i)
            big += u"c%1=%2; "_s.arg(i).arg(QUuid::createUuid().toString(QUuid::Id128));
        test::wait(store.write(u"auth_cookies"_s, big));
        QCOMPARE(test::wait(store.read(u"auth_cookies"_s)), std::optional(big));
    }

    void credentialsNeverReachAPlainFile()
    {
        SystemPreferences store(u"TarvikTest-leak"_s);
        const QString secret = u"secret-"_s + QUuid::createUuid().toString(QUuid::Id128);
        test::wait(store.write(u"token"_s, secret));
        test::wait(store.write(u"auth_cookies"_s, u"sid="_s + secret));
        test::wait(store.write(u"node_id"_s, u"plain-node"_s));

        QCOMPARE(test::filesUnderHomeContaining(secret), QStringList());
        // The plain key does land in a file, which shows the scan looks where it should.
        QVERIFY(!test::filesUnderHomeContaining(u"plain-node"_s).isEmpty());
    }

    void memoryStoreFailsWhenTold()
    {
        MemoryPreferences store;
        test::wait(store.write(u"token"_s, u"t"_s));
        store.setFailing(true);
        QVERIFY(test::expectThrows<PreferencesError>(store.read(u"token"_s)));
        QVERIFY(test::expectThrows<PreferencesError>(store.write(u"token"_s, u"x"_s)));
        QVERIFY(test::expectThrows<PreferencesError>(store.remove(u"token"_s)));
        store.setFailing(false);
        QCOMPARE(test::wait(store.read(u"token"_s)), std::optional(u"t"_s));
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
