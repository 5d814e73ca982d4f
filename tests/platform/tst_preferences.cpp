#include "platform/errors.h"
#include "platform/preferences.h"
#include "support/coro_test.h"
#include "support/home_scan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>
#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

QString uniqueService()
{
    return u"TarvikTest-"_s + QUuid::createUuid().toString(QUuid::Id128);
}

// The store's own entries, read past the preferences layer: key, then the pieces its header
// names (key.a1, key.a2, ... or key.b1, ...).
template <typename Job> Job* rawJob(const QString& service, const QString& key)
{
    auto* job = new Job(service);
    job->setInsecureFallback(false);
    job->setKey(SystemPreferences::credentialEntryName(service, key));
    return job;
}

QKeychain::Error finish(QKeychain::Job* job)
{
    QSignalSpy done(job, &QKeychain::Job::finished);
    job->start();
    if (!done.wait(10000))
        qFatal("credential store job did not finish");
    return job->error();
}

QStringList rawEntries(const QString& service, const QString& key)
{
    QStringList entries;
    QString run;
    for (int i = 0;; ++i) {
        auto* job = rawJob<QKeychain::ReadPasswordJob>(
            service, i == 0 ? key : key + u'.' + run + QString::number(i));
        if (finish(job) != QKeychain::NoError)
            break;
        entries.append(job->textData());
        if (i == 0 && entries[0].startsWith(u"tarvik-split/2 "_s))
            run = entries[0].section(u'\n', 0, 0).section(u' ', -1);
    }
    return entries;
}

void rawWrite(const QString& service, const QString& key, const QString& value)
{
    auto* job = rawJob<QKeychain::WritePasswordJob>(service, key);
    job->setTextData(value);
    QCOMPARE(finish(job), QKeychain::NoError);
}

void rawRemove(const QString& service, const QString& key)
{
    QCOMPARE(finish(rawJob<QKeychain::DeletePasswordJob>(service, key)), QKeychain::NoError);
}

} // namespace

class TestPreferences final : public QObject {
    Q_OBJECT

private slots:
    // The store knows no key of its own: any name is one entry.
    void roundTripsAnyKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("word") << u"token"_s;
        QTest::newRow("with underscore") << u"auth_cookies"_s;
        QTest::newRow("with slash and non-ASCII") << u"proxy/代理:8080"_s;
    }

    void roundTripsAnyKey()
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

    // Values larger than one credential entry holds are split into several; the
    // sizes sit on both sides of that line, with multi-byte characters and surrogate pairs
    // across it.
    void largeCredentialRoundTrips_data()
    {
        QTest::addColumn<QString>("value");
        QString cookies;
        for (int i = 0; cookies.size() < 16 * 1024; ++i)
            cookies += u"c%1=%2; "_s.arg(i).arg(QUuid::createUuid().toString(QUuid::Id128));
        const qsizetype piece = SystemPreferences::credentialPieceBytes;
        QTest::newRow("exactly one entry") << QString(piece, u'a');
        QTest::newRow("one byte over") << QString(piece + 1, u'a');
        QTest::newRow("16 KB cookie jar") << cookies;
        QTest::newRow("9000 bytes of CJK") << QString(3000, QChar(0x7B2C));
        QString pairs;
        for (int i = 0; i < 1500; ++i)
            pairs += u"x😀"_s;
        QTest::newRow("surrogate pairs across pieces") << pairs;
        QTest::newRow("small value that looks like a header") << u"tarvik-split/1 3 9 abc\nx"_s;
    }

    void largeCredentialRoundTrips()
    {
        QFETCH(QString, value);
        const QString service = uniqueService();
        SystemPreferences store(service, SystemPreferences::credentialPieceBytes);
        test::wait(store.write(u"auth_cookies"_s, value));
        QCOMPARE(test::wait(store.read(u"auth_cookies"_s)), std::optional(value));
        for (int i = 0; const QString& entry : rawEntries(service, u"auth_cookies"_s)) {
            QVERIFY2(entry.toUtf8().size() <= SystemPreferences::credentialPieceBytes,
                     qPrintable(u"entry %1"_s.arg(i++)));
        }

        // Shrinking to one entry and removing leave no piece behind.
        test::wait(store.write(u"auth_cookies"_s, u"sid=1"_s));
        QCOMPARE(test::wait(store.read(u"auth_cookies"_s)), std::optional(u"sid=1"_s));
        QCOMPARE(rawEntries(service, u"auth_cookies"_s), QStringList{u"sid=1"_s});
        test::wait(store.write(u"auth_cookies"_s, value));
        test::wait(store.remove(u"auth_cookies"_s));
        QCOMPARE(rawEntries(service, u"auth_cookies"_s), QStringList());
        QCOMPARE(test::wait(store.read(u"auth_cookies"_s)), std::nullopt);
    }

    // A piece that went missing or was replaced is a store error, never a shorter value.
    void damagedPiecesAreAnError_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("piece missing") << false;
        QTest::newRow("piece replaced") << true;
    }

    void damagedPiecesAreAnError()
    {
        QFETCH(bool, replace);
        const QString service = uniqueService();
        SystemPreferences store(service, SystemPreferences::credentialPieceBytes);
        test::wait(store.write(u"auth_cookies"_s, QString(9000, u'z')));
        QVERIFY(rawEntries(service, u"auth_cookies"_s).size() >= 3);
        if (replace)
            rawWrite(service, u"auth_cookies.a2"_s, QString(256, u'y'));
        else
            rawRemove(service, u"auth_cookies.a2"_s);
        QVERIFY(test::expectThrows<PreferencesError>(store.read(u"auth_cookies"_s)));

        // Removal reaches every piece the header records, also past the damaged one.
        test::wait(store.remove(u"auth_cookies"_s));
        QCOMPARE(rawEntries(service, u"auth_cookies"_s), QStringList());
        QCOMPARE(rawEntries(service, u"auth_cookies.a3"_s), QStringList());
    }

    void credentialsNeverReachAPlainFile()
    {
        const QString service = uniqueService();
        SystemPreferences store(service);
        // A plain settings file beside it, which shows the scan looks where it should.
        const QString plainFile = QDir::home().filePath(service + u".ini"_s);
        // Gone again whatever the outcome: a store that outlives its run (the Windows
        // credential manager of a kept prefix) would collect one service per run.
        const auto cleanUp = qScopeGuard([&store, &plainFile] {
            for (const QString& key : {u"token"_s, u"auth_cookies"_s})
                test::wait(store.remove(key));
            QFile::remove(plainFile);
        });
        const QString secret = u"secret-"_s + QUuid::createUuid().toString(QUuid::Id128);
        test::wait(store.write(u"token"_s, secret));
        test::wait(store.write(u"auth_cookies"_s, u"sid="_s + secret));
        QSettings(plainFile, QSettings::IniFormat).setValue(u"node_id"_s, u"plain-node"_s);

        QCOMPARE(test::filesUnderHomeContaining(secret), QStringList());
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
