// The clean-up the Windows installer runs before it removes the program: the running copy is
// asked to quit first, then the stored sign-in, the remembered proxy credentials and the
// start-at-login entry go, every step is tried whatever the others met, and the plain settings
// stay. The removal of the old version during an upgrade keeps everything.

#include "platform/autostart.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/proxy_auth.h"
#include "services/session.h"
#include "services/uninstall_cleanup.h"
#include "support/coro_test.h"
#include "support/memory_autostart.h"

#include <QCoroSignal>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

// A store that refuses the first `failures` removals, then is a plain memory store.
class RefusingPreferences final : public Preferences {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override { return memory.read(key); }
    QCoro::Task<> write(QString key, QString value) override { return memory.write(key, value); }
    QCoro::Task<> remove(QString key) override
    {
        if (failures > 0) {
            --failures;
            throw PreferencesError(u"store locked"_s);
        }
        return memory.remove(key);
    }

    MemoryPreferences memory;
    int failures = 0;
};

// Opens once, from the event loop.
class Gate final : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// A memory store whose reads, while held, answer only once it is let go, with what the store
// held when they were asked.
class HeldPreferences final : public Preferences {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        std::optional<QString> value = co_await memory.read(key);
        if (held)
            co_await qCoro(&gate, &Gate::opened);
        co_return value;
    }
    QCoro::Task<> write(QString key, QString value) override { return memory.write(key, value); }
    QCoro::Task<> remove(QString key) override { return memory.remove(key); }

    void letGo()
    {
        held = false;
        QMetaObject::invokeMethod(&gate, &Gate::opened, Qt::QueuedConnection);
    }

    MemoryPreferences memory;
    bool held = true;
    Gate gate;
};

const QString kOfficeProxy = u"proxy.office.example:3128"_s;
const QString kHomeProxy = u"[fd00::1]:8080"_s;

ProxyCredentials remembered(const QString& password)
{
    return {.user = u"ann"_s, .password = password, .remember = true};
}

QStringList sortedKeys(MemoryPreferences& store)
{
    QStringList keys = store.values().keys();
    keys.sort();
    return keys;
}

} // namespace

class TestUninstallCleanup final : public QObject {
    Q_OBJECT

private slots:
    void stepsRunWhateverTheOthersMeet_data()
    {
        QTest::addColumn<int>("storeFailures");
        QTest::addColumn<bool>("autostartRefuses");
        QTest::addColumn<bool>("copyEnds");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("signInGone");
        QTest::addColumn<bool>("proxiesGone");

        QTest::newRow("all well") << 0 << false << true << false << true << true;
        QTest::newRow("store refuses once") << 1 << false << true << false << true << true;
        // Both tries of the sign-in refused; the proxy credentials still go.
        QTest::newRow("store refuses twice") << 2 << false << true << false << false << true;
        QTest::newRow("store refuses for good") << 99 << false << true << false << false << false;
        QTest::newRow("registry refuses") << 0 << true << true << false << true << true;
        QTest::newRow("running copy stays") << 0 << false << false << false << true << true;
        QTest::newRow("upgrade") << 0 << false << true << true << false << false;
    }
    void stepsRunWhateverTheOthersMeet()
    {
        QFETCH(int, storeFailures);
        QFETCH(bool, autostartRefuses);
        QFETCH(bool, copyEnds);
        QFETCH(bool, upgrade);
        QFETCH(bool, signInGone);
        QFETCH(bool, proxiesGone);

        RefusingPreferences store;
        store.memory.values() = {{u"token"_s, u"node-token"_s},
                                 {u"auth_cookies"_s, u"sid=1"_s},
                                 {u"node_id"_s, u"node-7"_s},
                                 {u"language"_s, u"en"_s}};
        Session session(store);
        test::wait(session.load());
        // Remembered as the program remembers them, for two proxies.
        test::wait(ProxyAuth::storeRemembered(store, kOfficeProxy, remembered(u"office-pw"_s)));
        test::wait(ProxyAuth::storeRemembered(store, kHomeProxy, remembered(u"home-pw"_s)));
        QVERIFY(store.memory.values().contains(ProxyAuth::storeKey(kOfficeProxy)));
        test::MemoryAutostart autostart;
        autostart.enabled = true;
        if (autostartRefuses)
            autostart.refusal = u"registry refused"_s;

        int asked = 0;
        bool signedInWhenAsked = false;
        UninstallCleanup cleanup(session, autostart, [&] {
            // The copy must be gone before the sign-in is cleared, or it writes it back.
            ++asked;
            signedInWhenAsked = store.memory.values().contains(u"token"_s);
            return copyEnds;
        });
        // The package being removed, and the mark a newer one leaves when it replaces it.
        QTemporaryDir dir;
        QSettings installerStore(dir.filePath(u"installer.ini"_s), QSettings::IniFormat);
        UpgradeMark mark(installerStore);
        const QString removed = u"{F5ED52C0-0DA1-53BC-AC6C-9F61211A05F4}"_s;
        if (upgrade)
            mark.set(u"{86CD5A08-BB7D-5A91-A38B-8D53B23C372A}"_s);
        store.failures = storeFailures;
        QStringList steps;
        try {
            steps = test::wait(cleanup.runUnlessUpgrade(mark, removed));
        } catch (const std::exception& e) {
            QFAIL(qPrintable(u"the clean-up threw: "_s + QString::fromUtf8(e.what())));
        }

        // An upgrade's removal leaves the running copy to the new package.
        QCOMPARE(asked, upgrade ? 0 : 1);
        QCOMPARE(signedInWhenAsked, !upgrade);
        QCOMPARE(!store.memory.values().contains(u"token"_s), signInGone);
        QCOMPARE(!store.memory.values().contains(u"auth_cookies"_s), signInGone);
        QCOMPARE(!session.isSignedIn(), signInGone);
        for (const QString& proxy : {kOfficeProxy, kHomeProxy})
            QCOMPARE(!store.memory.values().contains(ProxyAuth::storeKey(proxy)), proxiesGone);
        QCOMPARE(autostart.enabled, autostartRefuses || upgrade);
        // The plain settings make a later installation the same node; when everything went,
        // they are all that is left (no record of the proxies either).
        QCOMPARE(store.memory.values().value(u"node_id"_s), u"node-7"_s);
        QCOMPARE(store.memory.values().value(u"language"_s), u"en"_s);
        if (signInGone && proxiesGone)
            QCOMPARE(sortedKeys(store.memory), QStringList({u"language"_s, u"node_id"_s}));
        // One line per step (two for a step refused once), each saying what happened.
        QCOMPARE(steps.first().startsWith(u"running copy: "_s), !upgrade);
        QCOMPARE(steps.contains(u"sign-in: removed"_s), signInGone);
        QCOMPARE(steps.contains(u"proxy credentials: 2 removed"_s), proxiesGone);
        QCOMPARE(steps.contains(u"start at login: removed"_s), !autostartRefuses && !upgrade);
        QCOMPARE(steps.contains(u"running copy: none runs"_s), copyEnds && !upgrade);
        // The mark is used up: the next removal is a removal.
        QVERIFY(!mark.take(removed));
    }

    // Two proxies remembered at the same moment are both recorded, so both go with the
    // program; and whatever the store refused stays recorded for the next try.
    void forgetsEveryRememberedProxy()
    {
        HeldPreferences store;
        // The first remembering reads the record and waits there; the second comes meanwhile.
        auto first = ProxyAuth::storeRemembered(store, kOfficeProxy, remembered(u"office-pw"_s));
        auto second = ProxyAuth::storeRemembered(store, kHomeProxy, remembered(u"home-pw"_s));
        store.letGo();
        test::wait(std::move(first));
        test::wait(std::move(second));
        QVERIFY(store.memory.values().contains(ProxyAuth::storeKey(kOfficeProxy)));
        QVERIFY(store.memory.values().contains(ProxyAuth::storeKey(kHomeProxy)));

        QCOMPARE(test::wait(ProxyAuth::forgetAllRemembered(store)), 2);
        QVERIFY(store.memory.values().isEmpty());
        // Nothing recorded any more.
        QCOMPARE(test::wait(ProxyAuth::forgetAllRemembered(store)), 0);

        // A store that refuses: the record stays as it was, and the next try removes them.
        RefusingPreferences refusing;
        test::wait(ProxyAuth::storeRemembered(refusing, kOfficeProxy, remembered(u"pw"_s)));
        refusing.failures = 1;
        QVERIFY(test::expectThrows<PreferencesError>(ProxyAuth::forgetAllRemembered(refusing)));
        QCOMPARE(test::wait(ProxyAuth::forgetAllRemembered(refusing)), 1);
        QVERIFY(refusing.memory.values().isEmpty());
    }

    void upgradeMarkSparesOnlyTheRemovalItWasLeftFor_data()
    {
        QTest::addColumn<QString>("marked");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<bool>("spared");

        const QString newer = u"{86CD5A08-BB7D-5A91-A38B-8D53B23C372A}"_s;
        const QString older = u"{F5ED52C0-0DA1-53BC-AC6C-9F61211A05F4}"_s;
        QTest::newRow("upgrade") << newer << qint64(5) << older << true;
        QTest::newRow("spelt otherwise") << u"86cd5a08-bb7d-5a91-a38b-8d53b23c372a"_s << qint64(5)
                                         << u"{f5ed52c0-0dA1-53bc-ac6c-9f61211a05f4}"_s << true;
        QTest::newRow("removal without a code") << newer << qint64(5) << QString() << true;
        QTest::newRow("no mark") << QString() << qint64(5) << older << false;
        QTest::newRow("mark names the removed one") << older << qint64(5) << older << false;
        QTest::newRow("stale mark") << newer << UpgradeMark::kFreshSeconds + 1 << older << false;
        QTest::newRow("mark from the future") << newer << qint64(-60) << older << false;
        QTest::newRow("malformed mark") << u"[ProductCode]"_s << qint64(5) << older << false;
    }
    void upgradeMarkSparesOnlyTheRemovalItWasLeftFor()
    {
        QFETCH(QString, marked);
        QFETCH(qint64, ageSeconds);
        QFETCH(QString, removed);
        QFETCH(bool, spared);

        QTemporaryDir dir;
        QSettings store(dir.filePath(u"installer.ini"_s), QSettings::IniFormat);
        UpgradeMark mark(store);
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        if (!marked.isEmpty())
            mark.set(marked, now.addSecs(-ageSeconds));
        QCOMPARE(mark.take(removed, now), spared);
        // Used up: the next removal is a removal.
        QVERIFY(!mark.take(removed, now));
    }
};

QTEST_GUILESS_MAIN(TestUninstallCleanup)
#include "tst_uninstall_cleanup.moc"
