/*
 * Drives ApiService against a scripted local HTTP server and an in-memory preference store, and
 * checks what it sends, how it sorts replies into outcomes and when the cookie jar changes. Most
 * tests build a Console, seed its store, script a reply and call run, which turns a result or a
 * failure into an Outcome that can be compared. The jar is looked at both in the client's Cookie
 * header and in the stored auth_cookies entry, because a request must leave the two in agreement
 * whether it succeeds or fails. Table tests pair a _data method with a method of the same name,
 * which Qt Test calls once per row.
 */
#include "http_server/scripted_http_server.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "support/api_service_peer.h"
#include "support/console_env.h"
#include "support/coro_test.h"
#include "support/write_counting_preferences.h"

#include <QTcpServer>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tarvik;
using test::HeaderList;
using test::Outcome;
using test::ScriptedHttpServer;
using test::ScriptedReply;

namespace {

// Lets a table row name a request as plain data; info gives its address and run performs it, so a
// new value needs a case in both.
enum class Op { SignIn, SignUp, SignInWithOtp, SendEmailOtp, GetSiteConfig, NodeGroup };

// Used to script the server and also to check the recorded request, so both sides share one
// spelling of method and path.
struct OpInfo {
    QByteArray method;
    QByteArray path;
};

OpInfo info(Op op)
{
    switch (op) {
    case Op::SignIn:
        return {"POST", "/api/auth/sign-in/email"};
    case Op::SignUp:
        return {"POST", "/api/auth/sign-up/email"};
    case Op::SignInWithOtp:
        return {"POST", "/api/auth/sign-in/email-otp"};
    case Op::SendEmailOtp:
        return {"POST", "/api/auth/email-otp/send-verification-otp"};
    case Op::GetSiteConfig:
        return {"GET", "/api/system/config/site"};
    case Op::NodeGroup:
        return {"POST", "/api/node/group/local"};
    }
    // The switch has no default, so compilers can warn about a value without a case. Getting here
    // is undefined behaviour in a release build.
    Q_UNREACHABLE();
}

// Performs op with fixed arguments and waits for its Outcome. The bodies expected in
// sendsExactlyTheRequest_data spell out the same address, password, name and code, so change them
// together.
Outcome run(ApiService& api, Op op)
{
    switch (op) {
    case Op::SignIn:
        return test::outcomeOf(api.signIn(u"user@example.com"_s, u"pw"_s));
    case Op::SignUp:
        return test::outcomeOf(api.signUp(u"user@example.com"_s, u"pw"_s, u"Name"_s));
    case Op::SignInWithOtp:
        return test::outcomeOf(api.signInWithOtp(u"user@example.com"_s, u"123456"_s));
    case Op::SendEmailOtp:
        return test::outcomeOf(api.sendEmailOtp(u"user@example.com"_s));
    case Op::GetSiteConfig:
        return test::outcomeOf(api.getSiteConfig());
    case Op::NodeGroup:
        return test::outcomeOf(api.getOrCreateLocalNodeGroup());
    }
    Q_UNREACHABLE();
}

// A console with a scripted server and an in-memory store, and a client pointed at both.
struct Console {
    // Member order matters: url needs the running server, session refers to prefs and api to
    // session. Destruction runs the other way, so the client is gone before the things it uses.
    ScriptedHttpServer server;
    test::ConsoleUrlOverride url{server.url()};
    test::WriteCountingPreferences prefs;
    Session session{prefs};
    ApiService api{session};

    void reply(Op op, ScriptedReply r)
    {
        server.reply(info(op).method, info(op).path, std::move(r));
    }
    // Keeps an absent key (nullopt) apart from one stored with an empty value. The clearAuth tests
    // need the first, while a row that starts with an empty jar expects the second.
    std::optional<QString> stored(const QString& key) const
    {
        // The cast lets a const method reach the same map that startWithJar fills; it is only read
        // here.
        const auto& values = const_cast<test::WriteCountingPreferences&>(prefs).values();
        return values.contains(key) ? std::optional(values.value(key)) : std::nullopt;
    }
    // Starts the client with this jar already stored, as at a later start.
    void startWithJar(const QString& jar)
    {
        // Goes straight into the map and not through a write, so writeCount still stands at 0 and
        // later counts only what the client itself writes.
        prefs.values().insert(u"auth_cookies"_s, jar);
        test::wait(api.init());
    }
};

// Yields a local port on which connecting is refused: listen without a port number lets the system
// pick a free one, and closing the probe leaves it without a listener.
quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("cannot open a probe port");
    // Read before close, because a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// Table columns travel through QVariant, which needs these types declared. The macro specialises a
// Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(HeaderList)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestApiService final : public QObject {
    Q_OBJECT

private slots:
    // ---- the jar ----

    void loadsTheStoredJar_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("header");

        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("two entries in order")
            << u"sid=abc; theme=dark"_s << u"sid=abc; theme=dark"_s;
        QTest::newRow("inner = kept") << u"a=b=c"_s << u"a=b=c"_s;
        // Only pieces with an = become entries: "flag; sid=1" splits into "flag", which is
        // dropped, and "sid=1".
        QTest::newRow("piece without = skipped") << u"flag; sid=1"_s << u"sid=1"_s;
        QTest::newRow("repeated name, last wins") << u"sid=1; sid=2"_s << u"sid=2"_s;
        // The third piece overwrites the value of a where it stands, giving a=3; b=2 and not b=2;
        // a=3.
        QTest::newRow("repeated name keeps its place") << u"a=1; b=2; a=3"_s << u"a=3; b=2"_s;
        QTest::newRow("empty value") << u"sid=; x=1"_s << u"sid=; x=1"_s;
        // There is a semicolon but no blank after it, so the text stays one piece. Splitting at
        // the bare semicolon would give " sid=1; x=2" instead.
        QTest::newRow("nothing trimmed, only \"; \" splits") << u" sid=1;x=2"_s << u" sid=1;x=2"_s;
    }

    // Goes from the stored text through init to the finished header, so parsing and joining are
    // checked together.
    void loadsTheStoredJar()
    {
        QFETCH(QString, stored);
        QFETCH(QString, header);
        Console console;
        console.startWithJar(stored);
        QCOMPARE(test::ApiServicePeer::cookieHeader(console.api), header);
    }

    void initTakesTheServerUrlWithoutAnyStoredJar()
    {
        MemoryPreferences prefs;
        Session session(prefs);
        ApiService api(session);
        QCOMPARE(api.serverUrl(), consoleBaseUrl());
        // Set after the client was built, so the new address can only have been picked up by init.
        // The check above it shows the address the client had before.
        test::ConsoleUrlOverride url(u"http://127.0.0.1:1"_s);
        test::wait(api.init());
        QCOMPARE(api.serverUrl(), u"http://127.0.0.1:1"_s);
        QCOMPARE(test::wait(ApiService::getServerUrl()), u"http://127.0.0.1:1"_s);
        QCOMPARE(test::ApiServicePeer::cookieHeader(api), QString());
    }

    // Each setCookie element is one raw header value, which may itself hold several cookies joined
    // by line feeds or commas. A comma starts a new cookie only if a token directly followed by =
    // comes after it, blanks aside.
    void mergesSetCookieValues_data()
    {
        QTest::addColumn<QString>("jar");
        QTest::addColumn<QList<QByteArray>>("setCookie");
        QTest::addColumn<QString>("header");

        using L = QList<QByteArray>;
        QTest::newRow("attributes dropped")
            << QString() << L{"sid=abc; Path=/; HttpOnly"} << u"sid=abc"_s;
        QTest::newRow("value holding =") << QString() << L{"sid=x=y; Secure"} << u"sid=x=y"_s;
        QTest::newRow("empty name ignored") << QString() << L{"=abc"} << QString();
        QTest::newRow("no = ignored") << QString() << L{"abc; Path=/"} << QString();
        // Expiry is not acted on: Max-Age=0 is dropped like other attributes, and sid stays in the
        // jar with an empty value.
        QTest::newRow("expired kept with its value")
            << QString() << L{"sid=; Max-Age=0"} << u"sid="_s;
        // After the comma in "Wed, 21 Oct" the token 21 is followed by a blank and not by =, so
        // the date stays whole. After the last comma comes b=, which starts the second cookie.
        QTest::newRow("folded, Expires comma does not split")
            << QString() << L{"a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT, b=2"} << u"a=1; b=2"_s;
        // The blank before the comma must not end up in the value: a is "1", not "1 ".
        QTest::newRow("folded with blanks and tabs")
            << QString() << L{"a=1 ,\t b=2;Path=/"} << u"a=1; b=2"_s;
        QTest::newRow("joined by line feeds")
            << QString() << L{"a=1; Path=/\nb=2; HttpOnly"} << u"a=1; b=2"_s;
        QTest::newRow("line feeds and folds together")
            << QString()
            << L{"a=1; Expires=Thu, 01 Jan 2027 00:00:00 GMT\nb=2, c=3; Expires=Fri, 02 Jan 2027 "
                 "00:00:00 GMT"}
            << u"a=1; b=2; c=3"_s;
        QTest::newRow("several header values") << QString() << L{"a=1", "b=2"} << u"a=1; b=2"_s;
        // Same rule as for a stored jar: a new value takes the old one's place in the order, and b
        // stays second.
        QTest::newRow("replacing keeps the first place")
            << u"a=1; b=2"_s << L{"a=3"} << u"a=3; b=2"_s;
        QTest::newRow("names are case-sensitive") << u"sid=1"_s << L{"SID=2"} << u"sid=1; SID=2"_s;
        // The name after the comma is made of the marks and a final b. If one mark were missing
        // from the set of token characters, the split would fail and the rest would stay in the
        // value of a.
        QTest::newRow("all fifteen token marks start a cookie")
            << QString() << L{"a=1,!#$%&'*+-.^_`|~b=2"} << u"a=1; !#$%&'*+-.^_`|~b=2"_s;
        // An opening bracket cannot be part of a token, so what follows the comma is no cookie
        // name and the value of a stays "x,(b)=2".
        QTest::newRow("comma before a non-token does not split")
            << QString() << L{"a=x,(b)=2"} << u"a=x,(b)=2"_s;
        // The token y is followed by a blank and not by =, so this comma belongs to the value
        // although an = comes later.
        QTest::newRow("comma before a bare word does not split")
            << QString() << L{"a=x, y z=1"} << u"a=x, y z=1"_s;
        QTest::newRow("comma in the last value") << QString() << L{"a=1,2"} << u"a=1,2"_s;
        QTest::newRow("nothing set") << u"a=1"_s << L{} << u"a=1"_s;
    }

    void mergesSetCookieValues()
    {
        QFETCH(QString, jar);
        QFETCH(QList<QByteArray>, setCookie);
        QFETCH(QString, header);
        Console console;
        console.startWithJar(jar);
        // Called directly, without a request, so that the merge is seen apart from the saving that
        // follows it in a successful sign-in.
        test::ApiServicePeer::extractCookies(console.api, setCookie);
        QCOMPARE(test::ApiServicePeer::cookieHeader(console.api), header);
        // Merging alone does not persist.
        QCOMPARE(console.stored(u"auth_cookies"_s), std::optional(jar));
    }

    void setCookieHeaderNameIgnoresCase()
    {
        Console console;
        HttpReply reply;
        // X-Set-Cookie contains the wanted name but is another header, so the match has to cover
        // the whole name while ignoring case.
        reply.headers = {{"set-cookie", "a=1"}, {"X-Set-Cookie", "x=1"}, {"SET-COOKIE", "b=2"}};
        test::ApiServicePeer::extractCookies(console.api, reply);
        QCOMPARE(test::ApiServicePeer::cookieHeader(console.api), u"a=1; b=2"_s);
    }

    // ---- what each request sends ----

    void sendsExactlyTheRequest_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<HeaderList>("headers");

        const HeaderList json = {{"Content-Type", "application/json"}};
        QTest::newRow("signIn") << Op::SignIn
                                << QByteArray(R"({"email":"user@example.com","password":"pw"})")
                                << json;
        QTest::newRow("signUp")
            << Op::SignUp
            << QByteArray(R"({"email":"user@example.com","password":"pw","name":"Name"})") << json;
        QTest::newRow("signInWithOtp")
            << Op::SignInWithOtp << QByteArray(R"({"email":"user@example.com","otp":"123456"})")
            << json;
        QTest::newRow("sendEmailOtp")
            << Op::SendEmailOtp << QByteArray(R"({"email":"user@example.com","type":"sign-in"})")
            << json;
        // The GET carries neither a body nor a Content-Type, so the expected list of headers is
        // empty.
        QTest::newRow("getSiteConfig") << Op::GetSiteConfig << QByteArray() << HeaderList();
        // The body is empty here too, yet the Content-Type is still expected. The jar goes out in
        // stored order with the inner = untouched.
        QTest::newRow("node group sends the jar")
            << Op::NodeGroup << QByteArray()
            << HeaderList{{"Content-Type", "application/json"}, {"Cookie", "sid=abc; pref=a=b"}};
    }

    void sendsExactlyTheRequest()
    {
        QFETCH(Op, op);
        QFETCH(QByteArray, body);
        QFETCH(HeaderList, headers);
        Console console;
        // Every request runs with a session in the jar: only the node-group request may send it.
        console.startWithJar(u"sid=abc; pref=a=b"_s);
        // One body serves every row: a JSON object with a token counts as a result for each of the
        // operations.
        console.reply(op, {.status = 200, .body = R"({"token":"t"})", .contentType = test::kJson});

        QCOMPARE(run(console.api, op).kind, u"result"_s);
        const auto requests = console.server.requests();
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].method, info(op).method);
        QCOMPARE(requests[0].target, info(op).path);
        QCOMPARE(requests[0].body, body);
        // Sorted by the server, so compare as sets of name and value.
        HeaderList sent = requests[0].applicationHeaders();
        std::sort(sent.begin(), sent.end());
        HeaderList expected = headers;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(sent, expected);
    }

    void sendsTheArgumentsAsTheyStand()
    {
        Console console;
        console.reply(Op::SignUp, {.status = 200, .body = "{}", .contentType = test::kJson});
        // Leading and trailing blanks must survive, while the quote, the backslash and the line
        // feed have to be escaped for JSON.
        test::wait(console.api.signUp(u" a@b.c "_s, u"p\"w\\\n/"_s, u"名字 😀"_s));
        // Compared as bytes and not as parsed JSON, so it also fixes the key order (email,
        // password, name), the unescaped slash and the non-ASCII text sent as plain UTF-8.
        const QByteArray expected = u"{\"email\":\" a@b.c \",\"password\":\"p\\\"w\\\\\\n/\","
                                    u"\"name\":\"名字 😀\"}"_s.toUtf8();
        QCOMPARE(console.server.requests()[0].body, expected);
    }

    void nodeGroupWithAnEmptyJarSendsNoCookie()
    {
        Console console;
        // Nothing is stored, so the jar is empty after init. The header then has to be left out
        // altogether, not sent with an empty value.
        test::wait(console.api.init());
        console.reply(Op::NodeGroup, {.status = 200, .body = R"({"token":"t"})"});
        test::wait(console.api.getOrCreateLocalNodeGroup());
        const auto request = console.server.requests().at(0);
        QVERIFY(!request.hasHeader("Cookie"));
        QCOMPARE(request.applicationHeaders(), HeaderList({{"Content-Type", "application/json"}}));
    }

    void cookieBytesTravelBackUnchanged()
    {
        // Whatever bytes the console put in a cookie come back to it as they were.
        Console console;
        // Holds a control character and 0xff, a byte that never occurs in UTF-8. Decoding the
        // cookie as UTF-8 on the way in would lose it, so each byte has to map to one character
        // and back.
        const QByteArray value = "\xe4\xb8\x80\x01~\xff";
        console.reply(Op::SignIn, {.status = 200,
                                   .headers = {{"Set-Cookie", "sid=" + value + "; Path=/"}},
                                   .body = "{}",
                                   .contentType = test::kJson});
        console.reply(Op::NodeGroup, {.status = 200, .body = R"({"token":"t"})"});
        test::wait(console.api.signIn(u"a"_s, u"b"_s));
        test::wait(console.api.getOrCreateLocalNodeGroup());
        QCOMPARE(console.server.requests(info(Op::NodeGroup).method, info(Op::NodeGroup).path)
                     .at(0)
                     .header("Cookie"),
                 "sid=" + value);
    }

    // ---- what each reply leads to ----

    void replyOutcomes_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // for "api"; the result's JSON for "result"
        // True in the rows for sign-in replies with status 200, even where the body turns out to
        // be unusable. Other rows expect jar and store as they were.
        QTest::addColumn<bool>("cookieTaken");

        const QByteArray json = test::kJson;
        const QByteArray html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
        auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };

        row("sign-in 200 empty object")
            << Op::SignIn << 200 << QByteArray("{}") << json << u"result"_s << u"{}"_s << true;
        row("sign-in 200 object") << Op::SignIn << 200 << QByteArray(R"({"user":{"id":1}})") << json
                                  << u"result"_s << u"{\"user\":{\"id\":1}}"_s << true;
        row("sign-in 401 message")
            << Op::SignIn << 401 << u"{\"message\":\"邮箱或密码错误\"}"_s.toUtf8() << json
            << u"api"_s << u"邮箱或密码错误"_s << false;
        row("sign-in 401 empty object") << Op::SignIn << 401 << QByteArray("{}") << json << u"api"_s
                                        << u"登录失败 (401)"_s << false;
        // Success means exactly 200, not the whole 2xx range; the fallback text then carries the
        // status in brackets.
        row("sign-in 201 is a failure") << Op::SignIn << 201 << QByteArray("{}") << json << u"api"_s
                                        << u"登录失败 (201)"_s << false;
        // replyOutcomes adds a Location header to each reply, so a client that followed redirects
        // would make a second request and fail the count there.
        row("sign-in 302 not followed") << Op::SignIn << 302 << QByteArray() << QByteArray()
                                        << u"api"_s << u"登录失败 (302)"_s << false;
        row("sign-up 500 empty") << Op::SignUp << 500 << QByteArray() << QByteArray() << u"api"_s
                                 << u"注册失败 (500)"_s << false;
        // A null message counts as missing and leads to the fallback text, whereas a number or an
        // object in its place is a format error, as rows below show.
        row("otp 403 null message") << Op::SignInWithOtp << 403 << QByteArray(R"({"message":null})")
                                    << json << u"api"_s << u"验证码登录失败 (403)"_s << false;
        // The call has no value to give, which the outcome shows as null. Its body is not parsed
        // on success, so text that is not JSON does no harm.
        row("send otp 200 body not read") << Op::SendEmailOtp << 200 << QByteArray("not json")
                                          << json << u"result"_s << u"null"_s << false;
        row("send otp 204") << Op::SendEmailOtp << 204 << QByteArray() << QByteArray() << u"api"_s
                            << u"发送验证码失败 (204)"_s << false;
        row("send otp 429 message")
            << Op::SendEmailOtp << 429 << QByteArray(R"({"message":"too many"})") << json
            << u"api"_s << u"too many"_s << false;
        // An error reply is parsed for its message, so a gateway's HTML page ends as a format
        // error and not as the text with (502). The node-group request differs, see its 502 row.
        row("sign-in 502 html page") << Op::SignIn << 502 << html << QByteArray("text/html")
                                     << u"format"_s << QString() << false;
        row("sign-in 401 array body")
            << Op::SignIn << 401 << QByteArray("[1]") << json << u"format"_s << QString() << false;
        row("sign-in 401 message a number") << Op::SignIn << 401 << QByteArray(R"({"message":42})")
                                            << json << u"format"_s << QString() << false;
        row("sign-up 400 message an object")
            << Op::SignUp << 400 << QByteArray(R"({"message":{"a":1}})") << json << u"format"_s
            << QString() << false;
        // The cookies are taken before the body is parsed, so this call fails with a format error
        // and still leaves sid=new in the jar and the store.
        row("sign-in 200 non-JSON keeps cookies")
            << Op::SignIn << 200 << html << QByteArray("text/html") << u"format"_s << QString()
            << true;
        row("sign-in 200 array keeps cookies")
            << Op::SignIn << 200 << QByteArray("[]") << json << u"format"_s << QString() << true;
        // The byte 0xc3 opens a two-byte sequence but a quote follows it. Such a body must be
        // refused, not repaired with a replacement character.
        row("sign-in 200 malformed UTF-8") << Op::SignIn << 200 << QByteArray("{\"a\":\"\xc3\"}")
                                           << json << u"format"_s << QString() << true;
        // The charset named in the Content-Type is applied before parsing; read as UTF-8, these
        // bytes would be malformed.
        row("message in a named charset")
            << Op::SignIn << 401 << QByteArray("{\"message\":\"\xc4\xe3\xba\xc3\"}")
            << QByteArray("application/json; charset=gbk") << u"api"_s << u"你好"_s << false;
        // The two bytes become two characters, Ã and ©. Read as UTF-8 they would be the single
        // character é, so the row tells the two readings apart.
        row("message without charset, not JSON type, is latin-1")
            << Op::SignIn << 401 << QByteArray("{\"message\":\"\xc3\xa9\"}")
            << QByteArray("text/plain") << u"api"_s << u"Ã©"_s << false;
        // The body is plain ASCII and would parse under nearly any reading, so the failure comes
        // from the charset name alone.
        row("unknown charset") << Op::SignIn << 401 << QByteArray(R"({"message":"x"})")
                               << QByteArray("application/json; charset=x-unknown") << u"format"_s
                               << QString() << false;
        // The expected keys are in the opposite order to the body because nlohmann::json keeps
        // object keys sorted by default.
        row("site config 200") << Op::GetSiteConfig << 200
                               << u"{\"SITE_NAME\":\"站点\",\"ALLOW_REGISTER\":true}"_s.toUtf8()
                               << json << u"result"_s
                               << u"{\"ALLOW_REGISTER\":true,\"SITE_NAME\":\"站点\"}"_s << false;
        // For this request a status other than 200 is no error: the caller gets an empty object
        // and the HTML is not parsed. Only a 200 with an unusable body fails.
        row("site config 404") << Op::GetSiteConfig << 404 << html << QByteArray("text/html")
                               << u"result"_s << u"{}"_s << false;
        row("site config 500 empty") << Op::GetSiteConfig << 500 << QByteArray() << QByteArray()
                                     << u"result"_s << u"{}"_s << false;
        row("site config 200 not JSON")
            << Op::GetSiteConfig << 200 << html << QByteArray("text/html") << u"format"_s
            << QString() << false;
        row("node group 200 ignores its cookies")
            << Op::NodeGroup << 200 << QByteArray(R"({"token":"t","id":7})") << json << u"result"_s
            << u"{\"id\":7,\"token\":\"t\"}"_s << false;
        // Unlike the sign-in calls, this one does not pass on the server's message and reports its
        // own text with the status.
        row("node group 401 message not used")
            << Op::NodeGroup << 401 << QByteArray(R"({"message":"no session"})") << json << u"api"_s
            << u"创建本地节点组失败 (401)"_s << false;
        row("node group 201") << Op::NodeGroup << 201 << QByteArray(R"({"token":"t"})") << json
                              << u"api"_s << u"创建本地节点组失败 (201)"_s << false;
        row("node group 502 html body not read")
            << Op::NodeGroup << 502 << html << QByteArray("text/html") << u"api"_s
            << u"创建本地节点组失败 (502)"_s << false;
        row("node group 200 html") << Op::NodeGroup << 200 << html << QByteArray("text/html")
                                   << u"format"_s << QString() << false;
    }

    void replyOutcomes()
    {
        QFETCH(Op, op);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(bool, cookieTaken);

        Console console;
        // An older cookie makes "left alone" (old=1) different from "emptied", and shows that a
        // new cookie is added behind it.
        console.startWithJar(u"old=1"_s);
        console.reply(op, {.status = status,
                           .headers = {{"Set-Cookie", "sid=new; Path=/; HttpOnly"},
                                       {"Location", "/elsewhere"}},
                           .body = body,
                           .contentType = contentType});

        const Outcome outcome = run(console.api, op);
        QCOMPARE(outcome.kind, kind);
        if (kind == u"api"_s)
            QCOMPARE(outcome.message, message);
        if (kind == u"result"_s)
            QCOMPARE(outcome.resultText(), message);
        // The wording of a format error is left open; it just has to say something.
        if (kind == u"format"_s)
            QVERIFY(!outcome.message.isEmpty());

        const QString jar = cookieTaken ? u"old=1; sid=new"_s : u"old=1"_s;
        QCOMPARE(test::ApiServicePeer::cookieHeader(console.api), jar);
        QCOMPARE(console.stored(u"auth_cookies"_s), std::optional(jar));
        // A taken cookie costs exactly one write, of the whole jar, however the body is judged
        // afterwards. A reply whose cookie is not taken must not touch the store at all.
        QCOMPARE(console.prefs.writeCount(), cookieTaken ? 1 : 0);
        QCOMPARE(console.server.requests().size(), 1u); // no redirect followed
    }

    void brokenConnectionsAreNetworkErrors_data()
    {
        QTest::addColumn<Op>("op");
        // Written out by hand, so a new Op has to be added here as well to be covered. The path
        // serves as the row's name.
        for (Op op : {Op::SignIn, Op::SignUp, Op::SignInWithOtp, Op::SendEmailOtp,
                      Op::GetSiteConfig, Op::NodeGroup})
            QTest::addRow("%s", info(op).path.constData()) << op;
    }

    void brokenConnectionsAreNetworkErrors()
    {
        QFETCH(Op, op);
        // Lives outside the block so that the count can be checked after the client is gone. The
        // block also ends its URL override before Console sets another.
        test::WriteCountingPreferences prefs;
        {
            test::ConsoleUrlOverride url(u"http://127.0.0.1:%1"_s.arg(closedPort()));
            Session session(prefs);
            ApiService api(session);
            const Outcome refused = run(api, op);
            QCOMPARE(refused.kind, u"network"_s);
            QVERIFY(!refused.message.isEmpty());
        }
        {
            // Status and headers arrive, the body is cut off: still a broken connection, and
            // its cookies are not taken.
            Console console;
            // The body would be valid JSON if it arrived whole, since blanks may stand before {}.
            // The failure can therefore only come from the cut, even for the operation that does
            // not read its body on success.
            console.reply(op, {.status = 200,
                               .headers = {{"Set-Cookie", "sid=half"}},
                               .body = QByteArray(2000, ' ') + "{}",
                               .contentType = test::kJson,
                               .cutOffMidBody = true});
            QCOMPARE(run(console.api, op).kind, u"network"_s);
            QCOMPARE(test::ApiServicePeer::cookieHeader(console.api), QString());
            QCOMPARE(console.prefs.writeCount(), 0);
        }
        QCOMPARE(prefs.writeCount(), 0);
    }

    // A console that drips its reply a byte at a time never goes idle; the request still ends
    // at its deadline, with an error that says so, long before the body would be whole.
    void drippingReplyEndsAtTheDeadline_data()
    {
        QTest::addColumn<Op>("op");
        QTest::newRow("a POST") << Op::SignIn;
        QTest::newRow("the site configuration") << Op::GetSiteConfig;
    }

    void drippingReplyEndsAtTheDeadline()
    {
        QFETCH(Op, op);
        Console console;
        // A second client on the same session, with a deadline much shorter than its idle limit. A
        // byte every 20 ms keeps the connection from being idle for 2 s, so only the 300 ms
        // deadline can end the request.
        ApiService api(
            console.session, nullptr,
            {.idle = std::chrono::seconds(2), .deadline = std::chrono::milliseconds(300)});
        // Some 8 s to send in full: by then any of the body's readings would be a finding.
        console.reply(op, {.status = 200,
                           .body = " ",
                           .contentType = test::kJson,
                           .streamedBytes = 400,
                           .dripEvery = std::chrono::milliseconds(20)});
        const Outcome outcome = run(api, op);
        QCOMPARE(outcome.kind, u"network"_s);
        // The deadline is shown in seconds, so 300 ms has to read as 0.3.
        QVERIFY2(outcome.message.contains(u"请求超时，0.3 秒内没有完成"_s),
                 qPrintable(outcome.message));
        // At 20 ms a byte, about 15 bytes are out after 300 ms. Reaching 400 would mean that the
        // client had waited for the whole body.
        QVERIFY(console.server.streamedSoFar() < 400);
    }

    void failedJarWriteLeavesTheJarAsStored()
    {
        Console console;
        console.startWithJar(u"old=1"_s);
        // One cookie replaces an entry and the other adds one, so either kind of change would show
        // up in the header if it were kept after the failed write.
        console.reply(Op::SignIn, {.status = 200,
                                   .headers = {{"Set-Cookie", "old=2"}, {"Set-Cookie", "sid=3"}},
                                   .body = "{}",
                                   .contentType = test::kJson});
        // Switched on only after startWithJar, because init reads the store and would itself fail.
        console.prefs.setFailing(true);
        QCOMPARE(run(console.api, Op::SignIn).kind, u"preferences"_s);
        console.prefs.setFailing(false);
        QCOMPARE(test::ApiServicePeer::cookieHeader(console.api), u"old=1"_s);
        QCOMPARE(console.stored(u"auth_cookies"_s), std::optional(u"old=1"_s));

        // The next node-group request sends only what is stored.
        console.reply(Op::NodeGroup, {.status = 200, .body = R"({"token":"t"})"});
        test::wait(console.api.getOrCreateLocalNodeGroup());
        QCOMPARE(console.server.requests().back().header("Cookie"), "old=1");
    }

    void twoRequestsMayBeOutstandingAtOnce()
    {
        Console console;
        console.reply(Op::GetSiteConfig, {.status = 200,
                                          .body = R"({"SITE_NAME":"s"})",
                                          .contentType = test::kJson,
                                          .hold = true});
        console.reply(Op::SignIn, {.status = 200,
                                   .headers = {{"Set-Cookie", "sid=1"}},
                                   .body = "{}",
                                   .contentType = test::kJson});
        // Not waited for yet: the request has to get under way by itself while the test goes on.
        auto site = console.api.getSiteConfig();
        // Makes sure that the first request has reached the server and is held there before the
        // second is sent; otherwise the two might not overlap.
        QTRY_COMPARE(console.server.heldCount(), 1);
        test::wait(console.api.signIn(u"a"_s, u"b"_s));
        QCOMPARE(test::ApiServicePeer::cookieHeader(console.api), u"sid=1"_s);
        // Has to come before the wait below, which needs the held reply. By now the sign-in has
        // finished and its cookie is in the jar.
        console.server.release();
        QCOMPARE(test::wait(std::move(site)).value("SITE_NAME", ""), "s");
    }

    // ---- session lifecycle ----

    void hasAuthLooksOnlyAtTheToken_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << std::optional<QString>() << false;
        // A stored but empty token counts as no token, the same as a missing one.
        QTest::newRow("empty") << std::optional(QString()) << false;
        QTest::newRow("stored") << std::optional(u"tok"_s) << true;
        // The token is not trimmed, so a single blank is enough.
        QTest::newRow("blank is a token") << std::optional(u" "_s) << true;
    }

    void hasAuthLooksOnlyAtTheToken()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(bool, expected);
        Console console;
        if (token)
            console.prefs.values().insert(u"token"_s, *token);
        console.startWithJar(u"sid=1"_s); // cookies play no part
        QCOMPARE(test::wait(console.api.hasAuth()), expected);
    }

    void clearAuthForgetsTheSessionButNotTheNode()
    {
        Console console;
        console.prefs.values().insert(u"token"_s, u"tok"_s);
        console.prefs.values().insert(u"node_id"_s, u"node-1"_s);
        console.startWithJar(u"sid=1; x=2"_s);
        // Kept for comparison, as logging out must not reset the address that init picked up.
        const QString serverUrl = console.api.serverUrl();

        test::wait(console.api.clearAuth());
        QCOMPARE(test::ApiServicePeer::cookieHeader(console.api), QString());
        // The entry has to be gone, not stored as an empty string, which stored would report as a
        // value.
        QCOMPARE(console.stored(u"auth_cookies"_s), std::nullopt);
        QCOMPARE(console.stored(u"token"_s), std::nullopt);
        QCOMPARE(console.stored(u"node_id"_s), std::optional(u"node-1"_s));
        QCOMPARE(console.api.serverUrl(), serverUrl);
        QVERIFY(!test::wait(console.api.hasAuth()));

        // The request shows that the emptied jar is what the client really uses, beyond what the
        // peer reports.
        console.reply(Op::NodeGroup, {.status = 200, .body = R"({"token":"t"})"});
        test::wait(console.api.getOrCreateLocalNodeGroup());
        QVERIFY(!console.server.requests().back().hasHeader("Cookie"));
    }

    // Logging out happens completely or not at all: when the store refuses, the jar in memory, the
    // stored jar and the token all remain, so the user is still signed in.
    void clearAuthThatTheStoreRefusesChangesNothing()
    {
        Console console;
        console.prefs.values().insert(u"token"_s, u"tok"_s);
        console.startWithJar(u"sid=1"_s);
        console.prefs.setFailing(true);
        QCOMPARE(test::outcomeOf(console.api.clearAuth()).kind, u"preferences"_s);
        // hasAuth reads the store, so it must work again before the last check.
        console.prefs.setFailing(false);
        QCOMPARE(test::ApiServicePeer::cookieHeader(console.api), u"sid=1"_s);
        QCOMPARE(console.stored(u"auth_cookies"_s), std::optional(u"sid=1"_s));
        QVERIFY(test::wait(console.api.hasAuth()));
    }

    void storeErrorsReachTheCaller()
    {
        Console console;
        // Failing covers reads as well as writes, and these two calls show the reading side.
        console.prefs.setFailing(true);
        QCOMPARE(test::outcomeOf(console.api.init()).kind, u"preferences"_s);
        QCOMPARE(test::outcomeOf(console.api.hasAuth()).kind, u"preferences"_s);
    }
};

// Runs the tests under a QCoreApplication, which gives the network code an event loop without
// needing a display. The .moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestApiService)
#include "tst_api_service.moc"
