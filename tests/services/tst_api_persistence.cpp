/*
 * Takes one login through three clients that share a real credential store: the first signs in,
 * the second loads what was saved and then logs out, and the third has to start empty. Each client
 * gets a Session of its own, so the store is what carries state from one to the next. The steps
 * build on each other and cannot be reordered.
 */
#include "http_server/scripted_http_server.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "support/api_service_peer.h"
#include "support/console_env.h"
#include "support/coro_test.h"
#include "support/home_scan.h"

#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace tarvik;

// The session against the real credential store (the test script runs a private gnome-keyring
// and a throw-away HOME).
class TestApiPersistence final : public QObject {
    Q_OBJECT

private slots:
    void sessionSurvivesARestartAndLogOutRemovesIt()
    {
        // A random name keeps entries left by another run from being read here, because a real
        // store outlives the process.
        SystemPreferences store(u"TarvikTest-api-"_s + QUuid::createUuid().toString(QUuid::Id128));
        test::ScriptedHttpServer server;
        test::ConsoleUrlOverride url(server.url());

        // Random secrets make the later search through HOME conclusive: a match can only come from
        // this run.
        const QString cookieSecret = u"ck"_s + QUuid::createUuid().toString(QUuid::Id128);
        const QString tokenSecret = u"tk"_s + QUuid::createUuid().toString(QUuid::Id128);
        // The second cookie has no attributes and holds an = in its value, so the jar must drop ";
        // HttpOnly" from the first and keep a=b whole in the second.
        server.reply("POST", "/api/auth/sign-in/email",
                     {.status = 200,
                      .headers = {{"Set-Cookie", "sid=" + cookieSecret.toLatin1() + "; HttpOnly"},
                                  {"Set-Cookie", "pref=a=b"}},
                      .body = "{}",
                      .contentType = test::kJson});
        server.reply("POST", "/api/node/group/local",
                     {.status = 200,
                      .body = "{\"token\":\"" + tokenSecret.toLatin1() + "\"}",
                      .contentType = test::kJson});
        test::wait(store.write(u"node_id"_s, u"node-stays"_s));

        // Declared outside the block, whose end destroys the first client and its session before
        // the second is built.
        QString savedJar;
        {
            Session session(store);
            ApiService first(session);
            test::wait(first.init());
            QCOMPARE(test::wait(first.loginAndConfigure(u"a@b.c"_s, u"pw"_s)), tokenSecret);
            savedJar = test::ApiServicePeer::cookieHeader(first);
        }
        QCOMPARE(savedJar, u"sid=%1; pref=a=b"_s.arg(cookieSecret));

        // A later run picks up exactly the jar the last one saved.
        Session secondSession(store);
        ApiService second(secondSession);
        test::wait(second.init());
        QCOMPARE(test::ApiServicePeer::cookieHeader(second), savedJar);
        QVERIFY(test::wait(second.hasAuth()));

        // The credentials are in the keyring, in no plain file under HOME.
        QCOMPARE(test::filesUnderHomeContaining(cookieSecret), QStringList());
        QCOMPARE(test::filesUnderHomeContaining(tokenSecret), QStringList());

        test::wait(second.clearAuth());
        QCOMPARE(test::wait(store.read(u"auth_cookies"_s)), std::nullopt);
        QCOMPARE(test::wait(store.read(u"token"_s)), std::nullopt);
        // Written before the login, so it shows that logging out removes chosen entries and does
        // not empty the store.
        QCOMPARE(test::wait(store.read(u"node_id"_s)), std::optional(u"node-stays"_s));
        QVERIFY(!test::wait(second.hasAuth()));

        Session thirdSession(store);
        ApiService third(thirdSession);
        test::wait(third.init());
        QCOMPARE(test::ApiServicePeer::cookieHeader(third), QString());
    }
};

QTEST_GUILESS_MAIN(TestApiPersistence)
#include "tst_api_persistence.moc"
