/*
 * Exercises the HTTP client against a scripted local server: decoding of text, parsing of JSON
 * objects, and what send() makes of statuses, redirects, cookies, time-outs and broken or
 * oversized replies. Decoding and parsing are called directly; the other tests script a reply, run
 * send() to its end and compare the reply with the requests the server recorded. An HTTP status is
 * a reply, a failed transfer a NetworkError, and unreadable or too large content a FormatError.
 * Servers are made anew for each test, but many tests share networkAccessManager(), so it must not
 * carry anything such as cookies from one to the next.
 */
#include "http_server/scripted_http_server.h"
#include "platform/errors.h"
#include "services/http.h"
#include "support/coro_test.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QTcpServer>
#include <QTest>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tarvik;
using test::ScriptedHttpServer;
using test::ScriptedReply;

namespace {

// A port on which nothing listens (any more).
quint16 closedPort()
{
    // Listening without a port number makes the system choose a free one. The number has to be
    // read before close(), after which serverPort() gives 0.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("cannot open a probe port");
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Plain joining, so the path has to begin with a slash.
QUrl at(const ScriptedHttpServer& server, const QString& path)
{
    return QUrl(server.url() + path);
}

// finished is set after reply has been stored, so a test that sees it true can read the reply. It
// stays false if the request throws.
struct Outcome {
    bool finished = false;
    HttpReply reply;
};

// Shared ownership: the request may outlive a test function that fails early.
QCoro::Task<> fetchInto(QUrl url, std::shared_ptr<Outcome> out)
{
    // The address and the pointer are taken by value, so the coroutine holds its own copies. A
    // reference to the caller's temporary address would dangle once the coroutine first suspends.
    HttpRequest request{.url = std::move(url)};
    out->reply = co_await send(networkAccessManager(), std::move(request));
    out->finished = true;
}

} // namespace

// The tables for decoding and parsing need no network. The tests that do use it let an event loop
// run while they wait, since client and scripted server live in the same process.
class TestHttp final : public QObject {
    Q_OBJECT

private slots:
    // The charset named in the content type decides. Without one, application/json is read as
    // UTF-8 and anything else as Latin-1, a missing content type included.
    void decodesByTheReplysCharset_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("expected");

        const QByteArray utf8 = u"你好 é"_s.toUtf8();
        QTest::newRow("utf-8 named") << utf8 << u"text/plain; charset=utf-8"_s << u"你好 é"_s;
        QTest::newRow("quoted, upper case")
            << utf8 << u"text/html;CHARSET=\"UTF-8\""_s << u"你好 é"_s;
        QTest::newRow("json without charset is utf-8")
            << utf8 << u"application/json"_s << u"你好 é"_s;
        QTest::newRow("json media type in other case")
            << utf8 << u"Application/JSON"_s << u"你好 é"_s;
        // The single byte E9 is é in Latin-1 but malformed as UTF-8, so this row passes only if
        // the named charset wins over the JSON default.
        QTest::newRow("json with charset follows the charset")
            << QByteArray("caf\xe9") << u"application/json; charset=iso-8859-1"_s << u"café"_s;
        // C3 A9 is é in UTF-8. Read as Latin-1, each byte becomes a character of its own, Ã and ©,
        // which shows that UTF-8 is not guessed from the bytes.
        QTest::newRow("text without charset is latin-1")
            << QByteArray("caf\xc3\xa9") << u"text/plain"_s << u"cafÃ©"_s;
        // Byte 80 becomes the control character U+0080 here, whereas in the windows-1252 row it is
        // the euro sign; the two charsets must not be treated as one.
        QTest::newRow("no content type is latin-1")
            << QByteArray("\xff\x80") << QString() << u"\u00ff\u0080"_s;
        // Only the exact type application/json gets the UTF-8 default; a type that merely ends in
        // +json is read as Latin-1.
        QTest::newRow("json-like suffix type is not json")
            << QByteArray("\xc3\xa9") << u"application/problem+json"_s << u"Ã©"_s;
        QTest::newRow("gbk") << QByteArray("\xc4\xe3\xba\xc3") << u"text/plain; charset=GBK"_s
                             << u"你好"_s;
        // Charsets a Qt without ICU does not know by name; Windows reads them by code page.
        QTest::newRow("us-ascii") << QByteArray("plain") << u"text/plain; charset=us-ascii"_s
                                  << u"plain"_s;
        QTest::newRow("windows-1252")
            << QByteArray("\x80 caf\xe9") << u"text/plain; charset=windows-1252"_s << u"€ café"_s;
        QTest::newRow("gb18030") << QByteArray("\xc4\xe3\xba\xc3")
                                 << u"text/plain; charset=gb18030"_s << u"你好"_s;
        QTest::newRow("shift_jis")
            << QByteArray("\x82\xb1\x82\xf1") << u"text/plain; charset=Shift_JIS"_s << u"こん"_s;
        QTest::newRow("koi8-r") << QByteArray("\xf0\xd2\xc9") << u"text/plain; charset=koi8-r"_s
                                << u"При"_s;
        QTest::newRow("other parameters first")
            << utf8 << u"text/plain; format=flowed; charset=utf-8"_s << u"你好 é"_s;
        // No bytes give an empty text and no error; that an empty text is no JSON object is for
        // parseJsonObject() to say.
        QTest::newRow("empty body") << QByteArray() << u"application/json"_s << QString();
    }

    void decodesByTheReplysCharset()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QFETCH(QString, expected);
        QCOMPARE(decodeHttpText(body, contentType), expected);
    }

    // Bytes that do not fit the charset have to raise an error. Replacement characters would let a
    // damaged reply pass as text.
    void refusesTextItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");

        QTest::newRow("unknown charset")
            << QByteArray("{}") << u"application/json; charset=x-klingon"_s;
        // The byte FF occurs nowhere in valid UTF-8, so the default for JSON is checked as
        // strictly as a named charset.
        QTest::newRow("malformed utf-8 in json")
            << QByteArray("{\"a\":\"\xff\"}") << u"application/json"_s;
        // E4 announces three bytes, but the body ends after two. A decoder that waits for more
        // input would not complain unless it is asked at the end.
        QTest::newRow("truncated utf-8 sequence")
            << QByteArray("ab\xe4\xbd") << u"text/plain; charset=utf-8"_s;
        // C4 E3 is one whole character; BA then starts a second one that never gets its other
        // byte.
        QTest::newRow("gbk lead byte without its trail")
            << QByteArray("\xc4\xe3\xba") << u"text/plain; charset=gbk"_s;
        // 81 starts a two-byte character, and 20, a space, cannot be its second byte. The space
        // must not be swallowed, nor the lead byte dropped.
        QTest::newRow("gbk lead byte before ascii")
            << QByteArray("\x81\x20") << u"text/plain; charset=gbk"_s;
        QTest::newRow("high byte in us-ascii")
            << QByteArray("caf\xe9") << u"text/plain; charset=us-ascii"_s;
        // Decoders of these charsets let an unpaired surrogate through without an error.
        QTest::newRow("lone surrogate in utf-16")
            << QByteArray("{\0}\0\x00\xd8", 6) << u"application/json; charset=utf-16le"_s;
        // In little-endian order the four bytes are the value DC00, the second half of a surrogate
        // pair, which is no character by itself. The length is given because the text starts with
        // a zero byte, where a plain C string would end.
        QTest::newRow("lone low surrogate in utf-32")
            << QByteArray("\x00\xdc\x00\x00", 4) << u"text/plain; charset=utf-32le"_s;
    }

    void refusesTextItCannotRead()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        QVERIFY_THROWS_EXCEPTION(FormatError, decodeHttpText(body, contentType));
    }

    // Arrays, null and strings are valid JSON but are refused with the same FormatError as broken
    // text, so a caller that gets a value back can count on an object.
    void parsesOnlyJsonObjects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("object") << u"{\"a\":[1,\"二\"]}"_s << true;
        QTest::newRow("empty object with blanks") << u" {} \n"_s << true;
        QTest::newRow("empty text") << QString() << false;
        QTest::newRow("array") << u"[]"_s << false;
        QTest::newRow("null") << u"null"_s << false;
        QTest::newRow("string") << u"\"x\""_s << false;
        QTest::newRow("html page") << u"<html><body>Bad gateway</body></html>"_s << false;
        // The whole text has to be one object; a parser that stopped after the closing brace would
        // accept this.
        QTest::newRow("trailing garbage") << u"{} x"_s << false;
        QTest::newRow("truncated") << u"{\"a\":"_s << false;
    }

    void parsesOnlyJsonObjects()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        if (accepted)
            QVERIFY(parseJsonObject(text).is_object());
        else
            QVERIFY_THROWS_EXCEPTION(FormatError, parseJsonObject(text));
    }

    void sendsExactlyWhatItIsGiven()
    {
        ScriptedHttpServer server;
        server.reply("POST", "/p", {.status = 200});
        // Keys out of alphabetical order, a line feed and a control byte at the end: parsing and
        // writing the body again, or trimming it, would change these bytes.
        const QByteArray body("{\"b\":1,\"a\":\"\xe4\xb8\x80\"}\n\x01");
        test::wait(send(networkAccessManager(),
                        {.method = "POST",
                         .url = at(server, u"/p"_s),
                         .headers = {{"Content-Type", "application/json"}, {"X-One", "1"}},
                         .body = body}));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].method, "POST");
        QCOMPARE(requests[0].body, body);
        // Exactly the two headers that were given, in their order; one added on the way would make
        // the lists differ.
        const test::HeaderList expected = {{"Content-Type", "application/json"}, {"X-One", "1"}};
        QCOMPARE(requests[0].applicationHeaders(), expected);
    }

    // A GET with nothing but an address must not gain a content type, a body or another
    // application header.
    void getCarriesNoHeaderOfItsOwn()
    {
        ScriptedHttpServer server;
        test::wait(send(networkAccessManager(), {.method = "GET", .url = at(server, u"/g"_s)}));
        const auto requests = server.requests("GET", "/g");
        QCOMPARE(requests.size(), 1u);
        QCOMPARE(requests[0].applicationHeaders(), test::HeaderList());
        QVERIFY(requests[0].body.isEmpty());
    }

    // Qt itself reports statuses such as 404 or 500 as errors of the reply. send() has to return
    // them as ordinary replies, so that callers can read the status and the server's message.
    void everyStatusIsAReplyNotAFailure_data()
    {
        QTest::addColumn<int>("status");
        for (int status : {200, 201, 204, 302, 400, 401, 403, 404, 407, 409, 418, 500, 502, 503})
            QTest::addRow("%d", status) << status;
    }

    void everyStatusIsAReplyNotAFailure()
    {
        QFETCH(int, status);
        ScriptedHttpServer server;
        // HTTP allows no body with status 204, so that row expects an empty one.
        const QByteArray body = status == 204 ? QByteArray() : QByteArray("{\"message\":\"m\"}");
        // The Location header goes out with each status, so the check at the end covers the 302
        // row, where Qt could follow it, and the others alike.
        server.reply("POST", "/s",
                     {.status = status,
                      .headers = {{"Location", "/elsewhere"}},
                      .body = body,
                      .contentType = "application/json"});
        // Sent as a POST; a client that followed the 302 might ask again with POST or with GET,
        // which is why both are counted below.
        const HttpReply reply =
            test::wait(send(networkAccessManager(), {.method = "POST",
                                                     .url = at(server, u"/s"_s),
                                                     .headers = {{"Content-Type", "text/plain"}},
                                                     .body = "{}"}));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, body);
        QCOMPARE(reply.contentType, u"application/json"_s);
        // A redirect is handed back, not followed.
        QCOMPARE(server.requestCount("POST", "/elsewhere") +
                     server.requestCount("GET", "/elsewhere"),
                 0);
    }

    // The counterpart of the 302 row above: following takes an explicit policy on the request, and
    // the caller then sees only the last reply, 200 with "1.2.3".
    void redirectIsFollowedWhenTheCallerAsks()
    {
        ScriptedHttpServer server;
        server.reply("GET", "/old", {.status = 302, .headers = {{"Location", "/new"}}});
        server.reply("GET", "/new", {.status = 200, .body = "1.2.3"});
        const HttpReply reply = test::wait(send(
            networkAccessManager(), {.url = at(server, u"/old"_s),
                                     .redirectPolicy = QNetworkRequest::NoLessSafeRedirectPolicy}));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.text(), u"1.2.3"_s);
    }

    void handsOverEveryByteAndEverySetCookie()
    {
        ScriptedHttpServer server;
        QByteArray binary;
        // All byte values from 0 to 255, so a body cut at a zero byte or passed through a text
        // conversion would not compare equal.
        for (int i = 0; i < 256; ++i)
            binary.append(char(i));
        // The second cookie holds a comma, so joining the two headers with commas would blur where
        // one ends and the next begins.
        server.reply("GET", "/c",
                     {.status = 200,
                      .headers = {{"Set-Cookie", "a=1; Path=/"},
                                  {"Set-Cookie", "b=2, c=3"},
                                  {"X-Other", "x"}},
                      .body = binary,
                      .contentType = "application/octet-stream"});
        const HttpReply reply =
            test::wait(send(networkAccessManager(), {.url = at(server, u"/c"_s)}));
        QCOMPARE(reply.body, binary);
        // Sent as X-Other and found as x-other: the lookup ignores case.
        QCOMPARE(reply.header("x-other"), "x");
        // Qt joins repeated Set-Cookie headers with a line feed.
        QCOMPARE(reply.setCookieValues(), QList<QByteArray>{"a=1; Path=/\nb=2, c=3"});
    }

    void qtsCookieJarStaysOutOfTheWay()
    {
        // Cookies set by one reply must never come back on their own on the next request, on
        // the shared client or on one that a caller made cookie-free itself.
        QNetworkAccessManager own;
        disableCookieJar(own);
        for (QNetworkAccessManager* nam : {&networkAccessManager(), &own}) {
            // A new server for each manager, so the single request to /next that is counted below
            // belongs to this round.
            ScriptedHttpServer server;
            server.reply("GET", "/set",
                         {.status = 200, .headers = {{"Set-Cookie", "sid=secret; Path=/"}}});
            test::wait(send(*nam, {.url = at(server, u"/set"_s)}));
            // Nothing is scripted for /next and the server answers 404, but it records the request
            // all the same, and only its headers matter here.
            test::wait(send(*nam, {.url = at(server, u"/next"_s)}));
            const auto next = server.requests("GET", "/next");
            QCOMPARE(next.size(), 1u);
            QVERIFY(!next[0].hasHeader("Cookie"));
            // Looks into the jar as well: the cookie must not merely be held back, it must not be
            // stored.
            QVERIFY(nam->cookieJar()->cookiesForUrl(at(server, u"/"_s)).isEmpty());
        }
    }

    void connectionRefusedIsANetworkError()
    {
        // The probe has just closed this port, so the connection is refused at once and the test
        // need not wait for a time-out.
        const QUrl url(u"http://127.0.0.1:%1/x"_s.arg(closedPort()));
        const auto error = test::expectThrows<NetworkError>(
            send(networkAccessManager(), {.method = "POST", .url = url, .body = "{}"}));
        QVERIFY(error);
        QVERIFY(!error->text().isEmpty());
    }

    // The status 200 and part of the body do arrive. They must not come back as a short but
    // successful reply, which a caller could not tell from a whole one.
    void replyCutOffMidBodyIsANetworkError()
    {
        ScriptedHttpServer server;
        server.reply("GET", "/cut",
                     {.status = 200,
                      .body = QByteArray(4000, 'x'),
                      .contentType = "application/json",
                      .cutOffMidBody = true});
        QVERIFY(test::expectThrows<NetworkError>(
            send(networkAccessManager(), {.url = at(server, u"/cut"_s)})));
    }

    void heldRequestAnswersOnlyWhenReleased()
    {
        ScriptedHttpServer server;
        server.reply("GET", "/slow", {.status = 200, .body = "done", .hold = true});
        auto outcome = std::make_shared<Outcome>();
        // Started without waiting for it: the coroutine runs up to its first suspension and
        // continues from the event loop, while the shared outcome lets the test look at it from
        // outside.
        fetchInto(at(server, u"/slow"_s), outcome);

        // Once the server reports the request as held, an unfinished outcome is due to the hold
        // and not to a request that has yet to arrive.
        QTRY_COMPARE(server.heldCount(), 1);
        QVERIFY(!outcome->finished);
        server.release();
        QTRY_VERIFY(outcome->finished);
        QCOMPARE(outcome->reply.text(), u"done"_s);
        QCOMPARE(server.heldCount(), 0);
    }

    // A server that takes the request and never answers: the request ends after the transfer
    // time-out, with an error that says so.
    void heldReplyEndsWithTheTimeOut_data()
    {
        QTest::addColumn<bool>("managerTimeOut");
        // Qt's own timer ends the reply too; the program's idle timer must hold without it,
        // since the program's managers have none.
        QTest::newRow("the client's idle timer alone") << false;
        QTest::newRow("the manager's time-out") << true;
    }

    void heldReplyEndsWithTheTimeOut()
    {
        QFETCH(bool, managerTimeOut);
        ScriptedHttpServer server;
        server.reply("GET", "/never", {.body = "late", .hold = true});
        QNetworkAccessManager nam;
        HttpRequest request{.url = at(server, u"/never"_s)};
        // Only one of the two timers is shortened to 200 ms, so each row shows that this one alone
        // ends the request.
        if (managerTimeOut)
            nam.setTransferTimeout(200);
        else
            request.idleTimeout = std::chrono::milliseconds(200);
        QElapsedTimer clock;
        clock.start();
        const auto error = test::expectThrows<NetworkError>(send(nam, request));
        QVERIFY(clock.elapsed() >= 190); // a coarse timer may fire up to 5 % early
        QVERIFY(error);
        // Both rows expect the same words, whichever timer struck; 200 ms are shown as 0.2
        // seconds.
        QVERIFY2(error->text().startsWith(u"网络请求失败 ("_s), qPrintable(error->text()));
        QVERIFY2(error->text().contains(u"请求超时，0.2 秒内没有收到数据"_s),
                 qPrintable(error->text()));
        server.release();
    }

    // The manager goes away (and deletes its replies) while a request is out: the waiting
    // coroutine resumes with an error instead of never.
    void replyDestroyedWhileWaitingResumesWithAnError()
    {
        ScriptedHttpServer server;
        server.reply("GET", "/held", {.body = "late", .hold = true});
        auto nam = std::make_unique<QNetworkAccessManager>();
        auto request = send(*nam, {.url = at(server, u"/held"_s)});
        // Waits until the server holds the request, so the manager is destroyed with a reply truly
        // pending and not before the request went out.
        QTRY_COMPARE(server.heldCount(), 1);
        QVERIFY(!request.isReady());

        // Deletes the reply together with its manager. The coroutine has to resume within this
        // very call: isReady() is checked next, with no event loop run in between.
        nam.reset();
        QVERIFY(request.isReady());
        const auto error = test::expectThrows<NetworkError>(std::move(request));
        QVERIFY(error);
        QVERIFY2(error->text().contains(u"中止"_s), qPrintable(error->text()));
        server.release();
    }

    // The limit itself is still allowed: 1024 bytes pass a limit of 1024, and 1025 do not.
    void oversizedRepliesAreRefusedEarly_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("streamed"); // 0: the body once, with its Content-Length
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the limit")
            << QByteArray(1024, 'x') << qint64(0) << qint64(1024) << false;
        QTest::newRow("declared length over the limit")
            << QByteArray(1025, 'x') << qint64(0) << qint64(1024) << true;
        // Without a declared length the client has to count as it reads: pieces of 64 KiB, up to
        // 512 MiB in all, against a limit of 1 MiB.
        QTest::newRow("chunked body growing past the limit")
            << QByteArray(64 * 1024, 'x') << qint64(512) * 1024 * 1024 << qint64(1024 * 1024)
            << true;
    }

    void oversizedRepliesAreRefusedEarly()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, streamed);
        QFETCH(qint64, limit);
        QFETCH(bool, refused);
        ScriptedHttpServer server;
        server.reply("GET", "/big",
                     {.body = body, .contentType = "text/plain", .streamedBytes = streamed});
        QNetworkAccessManager nam;
        HttpRequest request{.url = at(server, u"/big"_s)};
        request.maxReplyBytes = limit;
        // A manager of its own keeps the broken-off connection away from the shared one.
        auto task = send(nam, std::move(request));
        if (!refused) {
            QCOMPARE(test::wait(std::move(task)).body.size(), body.size());
            return;
        }
        const auto error = test::expectThrows<FormatError>(std::move(task));
        QVERIFY(error);
        QVERIFY2(error->text().contains(u"过大"_s), qPrintable(error->text()));
        if (streamed > 0) {
            // The client hung up long before the server could send it all: the body was never
            // read whole.
            QTRY_COMPARE_WITH_TIMEOUT(server.streamsEnded(), 1, 20000);
            // A quarter of 512 MiB is 128 MiB, far above the limit of 1 MiB. The margin is wide
            // because the server can go on filling network buffers for a while after the client
            // has given up.
            QVERIFY2(server.streamedSoFar() < streamed / 4,
                     qPrintable(QString::number(server.streamedSoFar())));
        }
    }

    // Checks the scripted server itself, since other tests build on this order. The standing reply
    // is set first and yet comes last: queued replies are used up once each in their order, then
    // the standing one answers.
    void queuedRepliesComeBeforeTheStandingOne()
    {
        ScriptedHttpServer server;
        server.reply("GET", "/v", {.body = "standing"});
        server.replyOnce("GET", "/v", {.body = "first"});
        server.replyOnce("GET", "/v", {.status = 500, .body = "second"});
        QStringList seen;
        for (int i = 0; i < 3; ++i) {
            const HttpReply r =
                test::wait(send(networkAccessManager(), {.url = at(server, u"/v"_s)}));
            seen << u"%1 %2"_s.arg(r.status).arg(r.text());
        }
        QCOMPARE(seen, QStringList({u"200 first"_s, u"500 second"_s, u"200 standing"_s}));
        QCOMPARE(server.requestCount("GET", "/v"), 3);
        // A path that was never asked for counts 0. Asking for it then gives 404, so a request
        // that a test forgot to script shows up as a status instead of a hang.
        QCOMPARE(server.requestCount("GET", "/unscripted"), 0);
        const HttpReply missing =
            test::wait(send(networkAccessManager(), {.url = at(server, u"/unscripted"_s)}));
        QCOMPARE(missing.status, 404);
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
