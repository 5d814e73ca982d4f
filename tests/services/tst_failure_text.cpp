// What a failure says when it is shown: put into words in the language of the moment, from
// the kind and arguments it was raised with, with whatever came from outside made safe to show.

#include "http_server/scripted_http_server.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "services/diagnostics.h"
#include "services/session.h"
#include "support/console_env.h"
#include "support/coro_test.h"
#include "ui/language.h"

#include <QCoreApplication>
#include <QTest>

#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace tarvik;

// Lets an exception pointer be a column of the test table; the declaration has to stand at global
// scope, before the first use.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

// Stands for a secret. It is put into replies, addresses and messages below, and the expected
// texts show *** in its place.
const QString kToken = u"tok-5ecret"_s;

// Delivers waiting language-change events at once instead of at the next turn of the event loop,
// so the switch is complete when this returns.
void switchTo(ui::Language language)
{
    ui::setLanguage(language);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

// Runs the task to its end and keeps whatever it throws, of any type, alive for later. A task that
// succeeds gives null, which the test refuses before it asks for a text.
template <typename T> std::exception_ptr failureOf(QCoro::Task<T>&& task)
{
    try {
        test::wait(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

// The data function raises the failures once, in one language, and its server, session and
// preferences are gone when the rows run. An exception therefore has to carry all that its text
// needs in either language.
class TestFailureText final : public QObject {
    Q_OBJECT

private slots:
    // Runs after each row, also after one that failed while English was set, so the next row
    // starts in Chinese again.
    void cleanup() { switchTo(ui::Language::Chinese); }

    void saidInTheLanguageShown_data()
    {
        QTest::addColumn<std::exception_ptr>("failure");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");

        test::ScriptedHttpServer console;
        test::ConsoleUrlOverride url(console.url());
        MemoryPreferences prefs;
        Session session(prefs);
        ApiService api(session, nullptr);
        // Scripts one answer and uses it up with one sign-in, so no row can meet the reply meant
        // for another.
        const auto signInAnswered = [&](int status, const QByteArray& body,
                                        const QByteArray& type) {
            console.replyOnce("POST", "/api/auth/sign-in/email",
                              {.status = status, .body = body, .contentType = type});
            return failureOf(api.signIn(u"a@b.c"_s, u"pw"_s));
        };

        // The server's words are not translated, so both columns are equal. The body holds \n as a
        // JSON escape; parsed, it is a line feed, which is shown as a space, and the token becomes
        // ***.
        QTest::newRow("the server's own words, as they came")
            << signInAnswered(
                   401, u"{\"message\":\"令牌 %1 已失效\\n请重新登录\"}"_s.arg(kToken).toUtf8(),
                   test::kJson)
            << u"令牌 *** 已失效 请重新登录"_s << u"令牌 *** 已失效 请重新登录"_s;
        QTest::newRow("a refusal without words, with its status")
            << signInAnswered(500, {}, test::kJson) << u"登录失败 (500)"_s
            << u"Sign-in failed (500)"_s;
        QTest::newRow("a 502 HTML page, a reply that is no JSON")
            << signInAnswered(502, "<html><body><h1>502 Bad Gateway</h1></body></html>",
                              "text/html")
            << u"服务器返回了状态 502，回复不是有效的 JSON"_s
            << u"The server answered with status 502 and a reply that is not valid JSON"_s;
        QTest::newRow("a refusal whose message is no text")
            << signInAnswered(401, R"({"message":42})", test::kJson)
            << u"服务器回复中的 \"message\" 不是文本"_s
            << u"The \"message\" in the server's reply is not text"_s;

        // Even a 201 with a valid JSON object counts as a refusal for this call, and the status
        // ends up in the text.
        console.replyOnce("POST", "/api/node/group/local", {.status = 201, .body = "{}"});
        QTest::newRow("a fixed refusal")
            << failureOf(api.getOrCreateLocalNodeGroup()) << u"创建本地节点组失败 (201)"_s
            << u"Creating the local node group failed (201)"_s;

        // From here on the store refuses writes. The message names the key "token" but not the
        // value that was to be stored.
        prefs.setFailing(true);
        QTest::newRow("a text of ours inside another")
            << failureOf(prefs.write(u"token"_s, kToken)) << u"内存存储拒绝保存 \"token\""_s
            << u"The memory store refused to save \"token\""_s;

        // Raised as the HTTP layer raises it: the address and the system's words from outside,
        // one holding what reads like a placeholder, the other a token.
        const ErrorKind failed{"tarvik::Http", "网络请求失败 (%1): %2"};
        const QString where = u"http://h/a%201?t=%1"_s.arg(kToken);
        QTest::newRow("outside arguments, filled in once and redacted")
            << std::make_exception_ptr(NetworkError(failed, {where, u"reset %2 "_s + kToken}))
            << u"网络请求失败 (http://h/a%201?t=***): reset %2 ***"_s
            << u"Network request failed (http://h/a%201?t=***): reset %2 ***"_s;
        QTest::newRow("a status, the same in every language")
            << std::make_exception_ptr(HttpStatusError(404)) << u"HTTP 404"_s << u"HTTP 404"_s;
        // A standard exception has no kind to translate, so its own words are shown in both
        // languages, still with the token masked.
        QTest::newRow("a foreign exception's own words")
            << std::make_exception_ptr(std::runtime_error("no room for " + kToken.toStdString()))
            << u"no room for ***"_s << u"no room for ***"_s;
        // A thrown int has no words at all and gets the general text, which does follow the
        // language.
        QTest::newRow("not an exception at all")
            << std::make_exception_ptr(42) << u"未知错误"_s << u"Unknown error"_s;
    }

    void saidInTheLanguageShown()
    {
        QFETCH(std::exception_ptr, failure);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QVERIFY(failure);
        const QStringList secrets{kToken};
        // The same exception is put into words three times. The English text shows that nothing
        // was fixed when it was raised, and the second Chinese one that the first texts were not
        // kept.
        QCOMPARE(failureText(failure, secrets), chinese);
        switchTo(ui::Language::English);
        QCOMPARE(failureText(failure, secrets), english);
        switchTo(ui::Language::Chinese);
        QCOMPARE(failureText(failure, secrets), chinese);
    }
};

QTEST_MAIN(TestFailureText)
#include "tst_failure_text.moc"
