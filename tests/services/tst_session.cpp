#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/session.h"
#include "support/coro_test.h"
#include "support/gated_preferences.h"
#include "support/memory_credentials.h"

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

enum class Op { Load, Clear, SetToken, StoreCookies, SaveCookies };

QCoro::Task<> start(Session& session, Op op)
{
    switch (op) {
    case Op::Load:
        return session.load();
    case Op::Clear:
        return session.clear();
    case Op::SetToken:
        return session.setToken(u"new"_s);
    case Op::StoreCookies:
        return session.storeCookies({{u"sid"_s, u"new"_s}, {u"x"_s, u"1"_s}});
    case Op::SaveCookies:
        session.setCookie(u"sid"_s, u"saved"_s);
        return session.saveCookies();
    }
    Q_UNREACHABLE();
}

// Runs the task on to its end; the outcome is not looked at.
QCoro::Task<> settle(QCoro::Task<> task, bool& done)
{
    try {
        co_await task;
    } catch (const std::exception&) {
    }
    done = true;
}

QString stored(test::GatedPreferences& prefs, const QString& key)
{
    return prefs.backing().values().value(key);
}

} // namespace

Q_DECLARE_METATYPE(Op)

class TestSession final : public QObject {
    Q_OBJECT

private slots:
    // Two operations asked one after the other, with the store answering the oldest or the
    // newest request first: the session ends as if they had run in the order asked, and memory
    // holds what the store holds.
    void laterRequestWins_data()
    {
        QTest::addColumn<Op>("first");
        QTest::addColumn<Op>("second");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("cookies");

        const struct {
            const char* name;
            Op first;
            Op second;
            QString token;
            QString cookies;
        } rows[] = {
            {"load, then log-out", Op::Load, Op::Clear, u""_s, u""_s},
            {"load, then a newer token", Op::Load, Op::SetToken, u"new"_s, u"sid=old"_s},
            {"load, then newer cookies", Op::Load, Op::StoreCookies, u"old"_s, u"sid=new; x=1"_s},
            {"saved cookies, then log-out", Op::SaveCookies, Op::Clear, u""_s, u""_s},
            {"stored cookies, then log-out", Op::StoreCookies, Op::Clear, u""_s, u""_s},
            {"token, then log-out", Op::SetToken, Op::Clear, u""_s, u""_s},
            {"log-out, then a new token", Op::Clear, Op::SetToken, u"new"_s, u""_s},
            {"log-out, then new cookies", Op::Clear, Op::StoreCookies, u""_s, u"sid=new; x=1"_s},
        };
        for (const auto& row : rows) {
            for (const bool newestFirst : {false, true}) {
                QTest::addRow("%s, %s answered first", row.name, newestFirst ? "newest" : "oldest")
                    << row.first << row.second << row.token << row.cookies;
            }
        }
    }

    void laterRequestWins()
    {
        QFETCH(Op, first);
        QFETCH(Op, second);
        QFETCH(QString, token);
        QFETCH(QString, cookies);
        const bool newestFirst = QString::fromLatin1(QTest::currentDataTag()).contains(u"newest");

        test::GatedPreferences prefs;
        prefs.backing().values().insert(u"token"_s, u"old"_s);
        prefs.backing().values().insert(u"auth_cookies"_s, u"sid=old"_s);
        prefs.backing().values().insert(u"node_id"_s, u"node"_s);
        Session session(prefs);
        if (first != Op::Load) {
            QCoro::Task<> load = session.load();
            prefs.releaseAll();
            test::wait(std::move(load));
        }
        prefs.setGatesChanges(true);

        bool firstDone = false;
        bool secondDone = false;
        QCoro::Task<> a = settle(start(session, first), firstDone);
        QCoro::Task<> b = settle(start(session, second), secondDone);
        // A log-out hides the session from the moment it is asked.
        if (second == Op::Clear)
            QVERIFY(!session.isSignedIn() && session.cookies().empty());
        for (int round = 0; round < 50 && !(firstDone && secondDone); ++round) {
            if (prefs.waitingKeys().isEmpty())
                QCoreApplication::sendPostedEvents();
            else
                prefs.release(newestFirst ? prefs.waitingKeys().size() - 1 : 0);
        }
        QVERIFY(firstDone && secondDone);

        QCOMPARE(session.token(), token);
        QCOMPARE(session.cookieHeader(), cookies);
        QCOMPARE(stored(prefs, u"token"_s), token);
        QCOMPARE(stored(prefs, u"auth_cookies"_s), cookies);
        QCOMPARE(stored(prefs, u"node_id"_s), u"node"_s);
    }

    // A log-out the store refuses in part or whole leaves the session signed in, memory and
    // store alike, and the caller learns why.
    void refusedLogOutChangesNothing_data()
    {
        QTest::addColumn<QStringList>("refused"); // "operation key"
        QTest::addColumn<QString>("cookies");     // what both hold afterwards

        QTest::newRow("jar removal refused") << QStringList{u"remove auth_cookies"_s} << u"sid=1"_s;
        QTest::newRow("token removal refused: the jar is put back")
            << QStringList{u"remove token"_s} << u"sid=1"_s;
        QTest::newRow("token removal and the jar's return refused")
            << QStringList{u"remove token"_s, u"write auth_cookies"_s} << u""_s;
    }

    void refusedLogOutChangesNothing()
    {
        QFETCH(QStringList, refused);
        QFETCH(QString, cookies);

        test::GatedPreferences prefs;
        prefs.backing().values().insert(u"token"_s, u"tok"_s);
        prefs.backing().values().insert(u"auth_cookies"_s, u"sid=1"_s);
        Session session(prefs);
        QCoro::Task<> load = session.load();
        prefs.releaseAll();
        test::wait(std::move(load));
        for (const QString& entry : refused)
            prefs.refuse(entry.section(u' ', 0, 0), entry.section(u' ', 1));

        QVERIFY(test::expectThrows<PreferencesError>(session.clear()));
        QVERIFY(session.isSignedIn());
        QCOMPARE(session.token(), u"tok"_s);
        QCOMPARE(stored(prefs, u"token"_s), u"tok"_s);
        QCOMPARE(session.cookieHeader(), cookies);
        QCOMPARE(stored(prefs, u"auth_cookies"_s), cookies);
    }

    // A stored value that fails its own check is removed and counts as absent; the next login
    // screen is told once. Nothing else stored is touched.
    void damagedValueIsDroppedAlone_data()
    {
        QTest::addColumn<QString>("damagedKey");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("notice");
        QTest::newRow("token") << u"token"_s << false << true;
        QTest::newRow("cookie jar") << u"auth_cookies"_s << true << false;
    }

    void damagedValueIsDroppedAlone()
    {
        QFETCH(QString, damagedKey);
        QFETCH(bool, signedIn);
        QFETCH(bool, notice);

        // A split value whose second piece was replaced behind the store's back.
        test::MemoryCredentials entries;
        SystemPreferences store(u"TarvikTest-session"_s, 200, &entries);
        test::wait(store.write(u"token"_s, u"tok"_s));
        test::wait(store.write(u"auth_cookies"_s, u"sid=1"_s));
        test::wait(store.write(damagedKey, QString(300, u'v')));
        const QString piece = damagedKey + u".a2"_s;
        QVERIFY(entries.values.contains(piece));
        entries.values[piece] = QString(entries.values[piece].size(), u'w');

        Session session(store);
        test::wait(session.load());
        QCOMPARE(session.isSignedIn(), signedIn);
        QCOMPARE(test::wait(store.read(damagedKey)), std::nullopt);
        const QString other = damagedKey == u"token"_s ? u"auth_cookies"_s : u"token"_s;
        QVERIFY(test::wait(store.read(other)).has_value());
        for (auto it = entries.values.cbegin(); it != entries.values.cend(); ++it)
            QVERIFY2(!it.key().startsWith(damagedKey + u'.'), qPrintable(it.key()));
        QCOMPARE(session.takeUnreadableNotice(), notice);
        QCOMPARE(session.takeUnreadableNotice(), false);
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
