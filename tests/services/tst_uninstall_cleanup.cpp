// The clean-up the Windows installer runs before it removes the program: the running copy is
// asked to quit first, then the stored sign-in and the start-at-login entry go, every step is
// tried whatever the others met, and the plain settings stay.

#include "platform/autostart.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/session.h"
#include "services/uninstall_cleanup.h"
#include "support/coro_test.h"
#include "support/memory_autostart.h"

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

} // namespace

class TestUninstallCleanup final : public QObject {
    Q_OBJECT

private slots:
    void stepsRunWhateverTheOthersMeet_data()
    {
        QTest::addColumn<int>("storeFailures");
        QTest::addColumn<bool>("autostartRefuses");
        QTest::addColumn<bool>("copyEnds");
        QTest::addColumn<bool>("signInGone");

        QTest::newRow("all well") << 0 << false << true << true;
        QTest::newRow("store refuses once") << 1 << false << true << true;
        QTest::newRow("store refuses for good") << 99 << false << true << false;
        QTest::newRow("registry refuses") << 0 << true << true << true;
        QTest::newRow("running copy stays") << 0 << false << false << true;
    }
    void stepsRunWhateverTheOthersMeet()
    {
        QFETCH(int, storeFailures);
        QFETCH(bool, autostartRefuses);
        QFETCH(bool, copyEnds);
        QFETCH(bool, signInGone);

        RefusingPreferences store;
        store.memory.values() = {{u"token"_s, u"node-token"_s},
                                 {u"auth_cookies"_s, u"sid=1"_s},
                                 {u"node_id"_s, u"node-7"_s},
                                 {u"language"_s, u"en"_s}};
        Session session(store);
        test::wait(session.load());
        test::MemoryAutostart autostart;
        autostart.enabled = true;
        if (autostartRefuses)
            autostart.refusal = u"registry refused"_s;

        bool signedInWhenAsked = false;
        UninstallCleanup cleanup(session, autostart, [&] {
            // The copy must be gone before the sign-in is cleared, or it writes it back.
            signedInWhenAsked = store.memory.values().contains(u"token"_s);
            return copyEnds;
        });
        store.failures = storeFailures;
        QStringList steps;
        try {
            steps = test::wait(cleanup.run());
        } catch (const std::exception& e) {
            QFAIL(qPrintable(u"the clean-up threw: "_s + QString::fromUtf8(e.what())));
        }

        QVERIFY(signedInWhenAsked);
        QCOMPARE(!store.memory.values().contains(u"token"_s), signInGone);
        QCOMPARE(!store.memory.values().contains(u"auth_cookies"_s), signInGone);
        QCOMPARE(!session.isSignedIn(), signInGone);
        QCOMPARE(autostart.enabled, autostartRefuses);
        // The plain settings make a later installation the same node.
        QCOMPARE(store.memory.values().value(u"node_id"_s), u"node-7"_s);
        QCOMPARE(store.memory.values().value(u"language"_s), u"en"_s);
        // One line per step (two for a refused sign-in), each saying what happened.
        QVERIFY(steps.first().startsWith(u"running copy: "_s));
        QCOMPARE(steps.contains(u"sign-in: removed"_s), signInGone);
        QCOMPARE(steps.contains(u"start at login: removed"_s), !autostartRefuses);
        QCOMPARE(steps.contains(u"running copy: none runs"_s), copyEnds);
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
