/*
 * Runs ApiService's three sign-in flows against a local scripted HTTP server and checks what the
 * caller gets, what is stored and what was sent. Each flow posts to its own sign-in path, stores
 * the cookies from the answer, posts to the node group path with those cookies and stores the
 * token it gets back before it completes. A Console holds what one test needs; the test sets its
 * answers first, then calls runFlow(), then looks at the outcome, the stored values and the
 * recorded requests. The preferences write slowly, which exposes a flow that does not wait for the
 * token write.
 */
#include "http_server/scripted_http_server.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "support/console_env.h"
#include "support/coro_test.h"

#include <QCoroTimer>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace tarvik;
using test::Outcome;
using test::ScriptedHttpServer;

namespace {

// A store whose writes complete only after a while, as the credential store's do: a flow that
// merely starts the token write would complete before the token is there.
class SlowPreferences final : public Preferences {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_return co_await inner.read(std::move(key));
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        QTimer delay;
        delay.setSingleShot(true);
        delay.start(30);
        // The timer and both texts live in the coroutine's frame, so they survive the 30 ms during
        // which the event loop runs; with references the caller's texts could be gone by then.
        co_await delay;
        co_await inner.write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override { co_await inner.remove(std::move(key)); }

    // Looks at the inner store directly, without delay. contains() keeps a missing key apart from
    // a stored empty text; value() would return an empty QString for both.
    std::optional<QString> stored(const QString& key)
    {
        return inner.values().contains(key) ? std::optional(inner.values().value(key))
                                            : std::nullopt;
    }

    MemoryPreferences inner;
};

enum class Flow { Login, Register, Otp };

const QByteArray kNodeGroup = "/api/node/group/local";

QByteArray signInPath(Flow flow)
{
    switch (flow) {
    case Flow::Login:
        return "/api/auth/sign-in/email";
    case Flow::Register:
        return "/api/auth/sign-up/email";
    case Flow::Otp:
        return "/api/auth/sign-in/email-otp";
    }
    Q_UNREACHABLE();
}

// Turns the flow's result or exception into an Outcome, whose kind the tests compare: result, api
// for a refused request, format for an unusable body.
Outcome runFlow(ApiService& api, Flow flow)
{
    switch (flow) {
    case Flow::Login:
        return test::outcomeOf(api.loginAndConfigure(u"u@example.com"_s, u"secret-pw"_s));
    case Flow::Register:
        return test::outcomeOf(
            api.registerAndConfigure(u"u@example.com"_s, u"secret-pw"_s, u"Name"_s));
    case Flow::Otp:
        return test::outcomeOf(api.otpLoginAndConfigure(u"u@example.com"_s, u"4711"_s));
    }
    Q_UNREACHABLE();
}

// The order of the members is needed: the URL override takes the server's address, the session the
// preferences and the API the session. They are destroyed in reverse, so none outlives what it was
// built from.
struct Console {
    ScriptedHttpServer server;
    test::ConsoleUrlOverride url{server.url()};
    SlowPreferences prefs;
    Session session{prefs};
    ApiService api{session};

    Console() { test::wait(api.init()); }

    // The cookie goes out with whatever status is given, so a refused sign-in offers one as well.
    void signInAnswers(Flow flow, int status, QByteArray body,
                       QByteArray cookie = "sid=abc; Path=/")
    {
        server.reply("POST", signInPath(flow),
                     {.status = status,
                      .headers = {{"Set-Cookie", cookie}},
                      .body = std::move(body),
                      .contentType = test::kJson});
    }
    void nodeGroupAnswers(int status, QByteArray body)
    {
        server.reply("POST", kNodeGroup,
                     {.status = status, .body = std::move(body), .contentType = test::kJson});
    }
};

} // namespace

Q_DECLARE_METATYPE(Flow)

class TestApiFlows final : public QObject {
    Q_OBJECT

private slots:
    void signsInProvisionsAndStoresTheToken_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::newRow("password") << Flow::Login;
        QTest::newRow("register") << Flow::Register;
        QTest::newRow("code") << Flow::Otp;
    }

    void signsInProvisionsAndStoresTheToken()
    {
        QFETCH(Flow, flow);
        Console console;
        // Written out because signInAnswers() sends a single cookie. Attributes are dropped and
        // the pairs joined: "sid=abc; Path=/" and "theme=dark" become "sid=abc; theme=dark".
        console.server.reply(
            "POST", signInPath(flow),
            {.status = 200,
             .headers = {{"Set-Cookie", "sid=abc; Path=/"}, {"Set-Cookie", "theme=dark"}},
             .body = R"({"user":{}})",
             .contentType = test::kJson});
        console.nodeGroupAnswers(200, R"({"id":3,"token":"node-token","name":"local"})");

        const Outcome outcome = runFlow(console.api, flow);
        QCOMPARE(outcome.kind, u"result"_s);
        QCOMPARE(outcome.resultText(), u"node-token"_s);
        // Stored by the time the flow completes, not merely on its way.
        QCOMPARE(console.prefs.stored(u"token"_s), std::optional(u"node-token"_s));
        QCOMPARE(console.prefs.stored(u"auth_cookies"_s), std::optional(u"sid=abc; theme=dark"_s));
        // Nothing else: neither the address nor the password.
        QCOMPARE(console.prefs.inner.values().size(), 2);

        const auto requests = console.server.requests();
        QCOMPARE(requests.size(), 2u);
        QCOMPARE(requests[0].path, signInPath(flow));
        // The first request has no cookies to send yet; the second must carry those from the first
        // answer.
        QVERIFY(!requests[0].hasHeader("Cookie"));
        QCOMPARE(requests[1].path, kNodeGroup);
        QCOMPARE(requests[1].header("Cookie"), "sid=abc; theme=dark");
    }

    void refusedSignInGoesNoFurther()
    {
        Console console;
        console.prefs.inner.values().insert(u"token"_s, u"old"_s);
        console.signInAnswers(Flow::Login, 401, R"({"message":"密码错误"})");
        console.nodeGroupAnswers(200, R"({"token":"new"})");

        const Outcome outcome = runFlow(console.api, Flow::Login);
        QCOMPARE(outcome.kind, u"api"_s);
        QCOMPARE(outcome.message, u"密码错误"_s);
        // The refusal ends the flow before the node group is asked. The old token stays, and the
        // cookie sent along with the 401 is not stored.
        QCOMPARE(console.server.requestCount("POST", kNodeGroup), 0);
        QCOMPARE(console.prefs.stored(u"token"_s), std::optional(u"old"_s));
        QCOMPARE(console.prefs.stored(u"auth_cookies"_s), std::nullopt);
    }

    void rejectedNodeGroupKeepsTheSessionButNoToken()
    {
        Console console;
        console.signInAnswers(Flow::Otp, 200, "{}");
        console.nodeGroupAnswers(500, R"({"message":"boom"})");

        const Outcome outcome = runFlow(console.api, Flow::Otp);
        QCOMPARE(outcome.kind, u"api"_s);
        // Here the text is fixed and carries the status; the server's boom does not show, whereas
        // a refused sign-in passes the server's message on.
        QCOMPARE(outcome.message, u"创建本地节点组失败 (500)"_s);
        QCOMPARE(console.prefs.stored(u"auth_cookies"_s), std::optional(u"sid=abc"_s));
        QCOMPARE(console.prefs.stored(u"token"_s), std::nullopt);
        // The cookies were stored before the node group was asked and stay, but without a token
        // they do not count as authentication.
        QVERIFY(!test::wait(console.api.hasAuth()));
    }

    void tokenThatIsNotATextStoresNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("missing") << QByteArray(R"({"id":1})");
        // Not converted to the text 42: a token that is not a JSON string makes the answer
        // malformed even with status 200.
        QTest::newRow("number") << QByteArray(R"({"token":42})");
        QTest::newRow("null") << QByteArray(R"({"token":null})");
        QTest::newRow("object") << QByteArray(R"({"token":{"value":"t"}})");
        QTest::newRow("not an object") << QByteArray(R"(["token"])");
    }

    void tokenThatIsNotATextStoresNothing()
    {
        QFETCH(QByteArray, body);
        Console console;
        console.signInAnswers(Flow::Register, 200, "{}");
        console.nodeGroupAnswers(200, body);

        const Outcome outcome = runFlow(console.api, Flow::Register);
        QCOMPARE(outcome.kind, u"format"_s);
        QVERIFY(!outcome.message.isEmpty());
        QCOMPARE(console.prefs.stored(u"token"_s), std::nullopt);
        QCOMPARE(console.prefs.stored(u"auth_cookies"_s), std::optional(u"sid=abc"_s));
    }

    void emptyTokenIsStoredButIsNoAuth()
    {
        Console console;
        console.signInAnswers(Flow::Login, 200, "{}");
        console.nodeGroupAnswers(200, R"({"token":""})");

        const Outcome outcome = runFlow(console.api, Flow::Login);
        QCOMPARE(outcome.kind, u"result"_s);
        QCOMPARE(outcome.resultText(), QString());
        QCOMPARE(console.prefs.stored(u"token"_s), std::optional(QString()));
        // The key exists with an empty token, but hasAuth() asks for a token with content.
        QVERIFY(!test::wait(console.api.hasAuth()));
    }

    void secondSignInReplacesTheToken()
    {
        Console console;
        console.server.replyOnce(
            "POST", signInPath(Flow::Login),
            {.status = 200, .headers = {{"Set-Cookie", "sid=1"}}, .body = "{}"});
        console.server.replyOnce("POST", signInPath(Flow::Otp),
                                 {.status = 200,
                                  .headers = {{"Set-Cookie", "sid=2"}, {"Set-Cookie", "x=y"}},
                                  .body = "{}"});
        // One-time answers are served in the order they were queued, so the first sign-in gets t1
        // and the second t2.
        console.server.replyOnce("POST", kNodeGroup, {.status = 200, .body = R"({"token":"t1"})"});
        console.server.replyOnce("POST", kNodeGroup, {.status = 200, .body = R"({"token":"t2"})"});

        QCOMPARE(runFlow(console.api, Flow::Login).resultText(), u"t1"_s);
        QCOMPARE(console.prefs.stored(u"token"_s), std::optional(u"t1"_s));
        QCOMPARE(runFlow(console.api, Flow::Otp).resultText(), u"t2"_s);
        QCOMPARE(console.prefs.stored(u"token"_s), std::optional(u"t2"_s));
        // The second sign-in replaces the cookies as a whole instead of merging them: sid=1 is
        // gone.
        QCOMPARE(console.prefs.stored(u"auth_cookies"_s), std::optional(u"sid=2; x=y"_s));
        QCOMPARE(console.server.requests(QByteArray("POST"), kNodeGroup).at(1).header("Cookie"),
                 "sid=2; x=y");
    }
};

QTEST_GUILESS_MAIN(TestApiFlows)
#include "tst_api_flows.moc"
