// Requests through an HTTP proxy found in the system's setting (http_proxy on Linux, the user's
// Internet Settings on Windows) that wants Basic credentials: asked once, sent again, asked
// again when refused, shared by requests that meet the proxy together, remembered only in the
// credential store; for plain http, and for https, which asks the proxy for a tunnel. The
// console has a name only the test proxy resolves, so the proxy is the one way there.

#include "http_server/scripted_http_server.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/http.h"
#include "services/proxy_auth.h"
#include "support/coro_test.h"
#include "support/test_proxy.h"

#include <QCoroSignal>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTest>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

#include <deque>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(tarvik::ProxyCredentials)

using namespace Qt::StringLiterals;
using namespace tarvik;
using test::ScriptedHttpServer;
using test::TestProxy;

namespace {

const QString kConsoleHost = u"console.tarvik.test"_s;
const QString kRealm = u"Office \"North\""_s;
const QString kRefused = u"网络代理拒绝了这个用户名或密码"_s;

// Opens once; awaiting QTimer::timeout trips UBSan (its private tag is bound from a null pointer).
class Gate final : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// Answers each question with the next scripted answer (none left: cancelled). Held, it answers
// only once released.
class ScriptedAsker final : public ProxyCredentialsProvider {
public:
    std::vector<ProxyCredentialsQuestion> questions;
    std::deque<std::optional<ProxyCredentials>> answers;
    bool hold = false;

    void release() { QMetaObject::invokeMethod(&_gate, &Gate::opened, Qt::QueuedConnection); }

    QCoro::Task<std::optional<ProxyCredentials>> ask(ProxyCredentialsQuestion question) override
    {
        questions.push_back(question);
        if (hold)
            co_await qCoro(&_gate, &Gate::opened);
        if (answers.empty())
            co_return std::nullopt;
        std::optional<ProxyCredentials> answer = answers.front();
        answers.pop_front();
        co_return answer;
    }

private:
    Gate _gate;
};

// A client whose replies tell, from the event loop, that everything run by their end has run:
// a queued slot comes after the request's own wait has resumed and gone as far as it can.
class SettlingNam final : public QNetworkAccessManager {
public:
    int settled = 0;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* data) override
    {
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, request, data);
        connect(
            reply, &QNetworkReply::finished, this, [this] { ++settled; }, Qt::QueuedConnection);
        return reply;
    }
};

// The console over https on loopback: every request gets 200 and "{}", under a certificate
// made for the console's test name when the tests were built, which the client trusts.
class TlsConsole final : public QSslServer {
public:
    TlsConsole()
    {
        const QString dir = QStringLiteral(TARVIK_TEST_TLS_DIR);
        QFile certFile(dir + u"/console.pem"_s);
        QFile keyFile(dir + u"/console.key"_s);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            qFatal("the https console's certificate is missing");
        const QSslCertificate certificate(&certFile, QSsl::Pem);
        const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);

        QSslConfiguration client = QSslConfiguration::defaultConfiguration();
        client.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(client);

        QSslConfiguration server = QSslConfiguration::defaultConfiguration();
        server.setLocalCertificate(certificate);
        server.setPrivateKey(key);
        setSslConfiguration(server);
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                _answer(socket);
        });
        if (!listen(QHostAddress::LocalHost))
            qFatal("the https console cannot listen");
    }

private:
    static void _answer(QTcpSocket* socket)
    {
        auto request = std::make_shared<QByteArray>();
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket, request] {
            *request += socket->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }
};

// Wine's ntdll says who it is; Windows' does not.
bool runsUnderWine()
{
#if defined(Q_OS_WIN)
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

struct Result {
    bool done = false;
    int status = 0;
    QString error;
};

QCoro::Task<> fetch(QNetworkAccessManager& nam, QUrl url, bool userStarted,
                    std::shared_ptr<Result> out)
{
    HttpRequest request;
    request.url = std::move(url);
    request.userStarted = userStarted;
    try {
        const HttpReply reply = co_await send(nam, std::move(request));
        out->status = reply.status;
    } catch (const Error& e) {
        out->error = e.text();
    }
    out->done = true;
}

Result fetchNow(QNetworkAccessManager& nam, const QUrl& url, bool userStarted)
{
    auto out = std::make_shared<Result>();
    fetch(nam, url, userStarted, out);
    if (!QTest::qWaitFor([&] { return out->done; }, 20000))
        qFatal("a request through the proxy did not end");
    return *out;
}

ProxyCredentials given(const QString& user, const QString& password, bool remember = false)
{
    return {.user = user, .password = password, .remember = remember};
}

} // namespace

class TestProxyAuth final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestProxy> _proxy;
    std::unique_ptr<test::SystemProxySetting> _setting;
    std::unique_ptr<ScriptedHttpServer> _console;
    std::unique_ptr<TlsConsole> _tlsConsole;

    QUrl _url(const QString& path = u"/api/system/config/site"_s) const
    {
        return QUrl(u"http://%1:%2%3"_s.arg(kConsoleHost).arg(_console->port()).arg(path));
    }
    QUrl _tlsUrl() const
    {
        return QUrl(u"https://%1:%2/api/system/config/site"_s.arg(kConsoleHost)
                        .arg(_tlsConsole->serverPort()));
    }

    std::unique_ptr<QNetworkAccessManager> _client() const
    {
        auto nam = std::make_unique<SettlingNam>();
        disableCookieJar(*nam);
        return nam;
    }

private slots:
    void initTestCase()
    {
        _proxy = std::make_unique<TestProxy>();
        _proxy->resolve(kConsoleHost);
        // Windows' setting is read once per process: set before the first request, kept.
        _setting = std::make_unique<test::SystemProxySetting>(_proxy->address());
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        _console = std::make_unique<ScriptedHttpServer>();
        _console->reply("GET", "/api/system/config/site", {.status = 200, .body = "{}"});
        _tlsConsole = std::make_unique<TlsConsole>();
    }

    void init()
    {
        _proxy->requireBasic(u"ann"_s, u"p@ss:w0rd"_s, kRealm);
        _proxy->clearRequests();
    }

    void cleanupTestCase()
    {
        _tlsConsole.reset();
        _console.reset();
        _setting.reset();
        _proxy.reset();
    }

    void findsTheProxyInTheSystemSetting()
    {
        const auto nam = _client();
        QCOMPARE(proxyAddressFor(*nam, _url()), _proxy->address());
        // Loopback is never sent through a proxy.
        QCOMPARE(proxyAddressFor(*nam, QUrl(_console->url())), QString());
        // A proxy setting's own user name and password are never part of the address shown.
        nam->setProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, u"Proxy.Example"_s, 3128, u"ann"_s, u"p@ss"_s));
        QCOMPARE(proxyAddressFor(*nam, _url()), u"proxy.example:3128"_s);
    }

    void asksForCredentials_data()
    {
        QTest::addColumn<bool>("tunnel"); // https, through a CONNECT
        QTest::addColumn<bool>("required");
        QTest::addColumn<bool>("userStarted");
        QTest::addColumn<QList<ProxyCredentials>>("answers"); // then: cancelled
        QTest::addColumn<int>("status");                      // 0: failed
        QTest::addColumn<QStringList>("errorsShown");         // one per question

        const QList<ProxyCredentials> none;
        QTest::newRow("no credentials needed")
            << false << false << true << none << 200 << QStringList();
        QTest::newRow("asked and given")
            << false << true << true << QList{given(u"ann"_s, u"p@ss:w0rd"_s)} << 200
            << QStringList{QString()};
        QTest::newRow("refused, asked again")
            << false << true << true
            << QList{given(u"ann"_s, u"wrong"_s), given(u"ann"_s, u"p@ss:w0rd"_s)} << 200
            << QStringList{QString(), kRefused};
        QTest::newRow("cancelled") << false << true << true << none << 0 << QStringList{QString()};
        QTest::newRow("refused, then cancelled")
            << false << true << true << QList{given(u"bob"_s, u"p@ss:w0rd"_s)} << 0
            << QStringList{QString(), kRefused};
        QTest::newRow("not started by the user: nobody asked")
            << false << true << false << QList{given(u"ann"_s, u"p@ss:w0rd"_s)} << 0
            << QStringList();
        QTest::newRow("https: asked and given")
            << true << true << true << QList{given(u"ann"_s, u"p@ss:w0rd"_s)} << 200
            << QStringList{QString()};
        QTest::newRow("https: refused, asked again")
            << true << true << true
            << QList{given(u"ann"_s, u"wrong"_s), given(u"ann"_s, u"p@ss:w0rd"_s)} << 200
            << QStringList{QString(), kRefused};
        QTest::newRow("https: cancelled")
            << true << true << true << none << 0 << QStringList{QString()};
        QTest::newRow("https: not started by the user: nobody asked")
            << true << true << false << QList{given(u"ann"_s, u"p@ss:w0rd"_s)} << 0
            << QStringList();
    }

    void asksForCredentials()
    {
        QFETCH(bool, tunnel);
        QFETCH(bool, required);
        QFETCH(bool, userStarted);
        QFETCH(QList<ProxyCredentials>, answers);
        QFETCH(int, status);
        QFETCH(QStringList, errorsShown);

        if (!required)
            _proxy->requireBasic({}, {}, {});
        const auto nam = _client();
        MemoryPreferences store;
        ScriptedAsker asker;
        asker.answers.assign(answers.cbegin(), answers.cend());
        ProxyAuth auth(*nam, store, &asker);

        const Result result = fetchNow(*nam, tunnel ? _tlsUrl() : _url(), userStarted);
        QCOMPARE(asker.questions.size(), size_t(errorsShown.size()));
        for (size_t i = 0; i < asker.questions.size(); ++i) {
            QCOMPARE(asker.questions[i].proxy, _proxy->address());
            QCOMPARE(asker.questions[i].realm, kRealm);
            QCOMPARE(asker.questions[i].error, errorsShown[qsizetype(i)]);
        }
        QCOMPARE(_proxy->admittedCount(), status == 200 ? 1 : 0);
        for (const TestProxy::Seen& seen : _proxy->requests())
            QCOMPARE(seen.method, tunnel ? QByteArray("CONNECT") : QByteArray("GET"));
        // Nothing was asked to be remembered.
        QVERIFY(store.values().isEmpty());
        if (tunnel && status == 200 && runsUnderWine())
            QSKIP("the tunnel opened with the credentials given, but Wine's TLS cannot complete "
                  "a handshake with the test's own TLS server behind it (GnuTLS: \"The requested "
                  "data were not available\")");
        QCOMPARE(result.status, status);
        if (status == 0) {
            // Says which proxy wants what, and nothing the user typed.
            QVERIFY2(result.error.contains(_proxy->address()), qPrintable(result.error));
            QVERIFY2(result.error.contains(u"需要用户名和密码"_s), qPrintable(result.error));
            for (const ProxyCredentials& answer : answers)
                QVERIFY(!result.error.contains(answer.password));
        }
    }

    // Qt warns with the key of its credential cache when credentials are replaced, and that key
    // holds the proxy's user name.
    void proxyUsersStayOutOfQtsMessages()
    {
        static QStringList seen;
        static QtMessageHandler testLog = nullptr;
        seen.clear();
        testLog = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                seen << message;
                testLog(type, context, message);
            });
        hideProxyUsersInQtMessages();

        _proxy->requireBasic(u"carol"_s, u"right"_s, kRealm);
        const auto nam = _client();
        MemoryPreferences store;
        ScriptedAsker asker;
        asker.answers.push_back(given(u"carol"_s, u"wrong"_s));
        asker.answers.push_back(given(u"carol"_s, u"right"_s));
        ProxyAuth auth(*nam, store, &asker);
        const int status = fetchNow(*nam, _url(), true).status;
        qInstallMessageHandler(testLog);

        QCOMPARE(status, 200);
        const QString all = seen.join(u'\n');
        QVERIFY2(all.contains(u"auth:proxy-http://***@"_s), qPrintable(all));
        QVERIFY2(!all.contains(u"carol"_s), qPrintable(all));
    }

    void requestsMeetingTheProxyTogetherShareOneQuestion()
    {
        const auto nam = _client();
        auto& settling = static_cast<SettlingNam&>(*nam);
        MemoryPreferences store;
        ScriptedAsker asker;
        asker.hold = true;
        asker.answers.push_back(given(u"ann"_s, u"p@ss:w0rd"_s));
        ProxyAuth auth(*nam, store, &asker);

        std::vector<std::shared_ptr<Result>> results;
        const auto start = [&](bool userStarted) {
            results.push_back(std::make_shared<Result>());
            fetch(*nam, _url(), userStarted, results.back());
        };
        start(true);
        start(true);
        QTRY_COMPARE(asker.questions.size(), size_t(1));
        // One the user did not start waits for the open question rather than failing.
        start(false);
        // Every refusal has come back and been dealt with; the question is still open.
        QTRY_COMPARE(settling.settled, 3);
        QCOMPARE(asker.questions.size(), size_t(1));
        for (const auto& result : results)
            QVERIFY(!result->done);

        asker.release();
        for (const auto& result : results) {
            QTRY_VERIFY(result->done);
            QCOMPARE(result->status, 200);
        }
        QCOMPARE(asker.questions.size(), size_t(1));
        QCOMPARE(_proxy->admittedCount(), 3);
    }

    void remembersOnlyInTheCredentialStoreAcrossRuns()
    {
        const QString service = u"TarvikTestProxyAuth"_s;
        SystemPreferences store(service);
        const QString key = ProxyAuth::storeKey(_proxy->address());
        test::wait(ProxyAuth::forgetAllRemembered(store));
        test::wait(store.remove(key));

        {
            const auto nam = _client();
            ScriptedAsker asker;
            asker.answers.push_back(given(u"ann"_s, u"p@ss:w0rd"_s, true));
            ProxyAuth auth(*nam, store, &asker);
            QCOMPARE(fetchNow(*nam, _url(), true).status, 200);
            // Written once the proxy took them.
            QTRY_VERIFY(test::wait(auth.isRemembered(_proxy->address())));
        }
        const std::optional<QString> stored = test::wait(store.read(key));
        QVERIFY(stored && stored->contains(u"p@ss:w0rd"_s));

        // The next run: a new client finds them without asking, even for a request the user
        // did not start.
        {
            const auto nam = _client();
            ScriptedAsker asker;
            ProxyAuth auth(*nam, store, &asker);
            QCOMPARE(fetchNow(*nam, _url(), false).status, 200);
            QVERIFY(asker.questions.empty());

            test::wait(auth.forget(_proxy->address()));
            QVERIFY(!test::wait(auth.isRemembered(_proxy->address())));
        }
        {
            const auto nam = _client();
            ProxyAuth auth(*nam, store);
            QCOMPARE(fetchNow(*nam, _url(), false).status, 0);
        }
        // Remembering recorded the proxy, so the program's removal finds it.
        QCOMPARE(test::wait(ProxyAuth::forgetAllRemembered(store)), 1);
    }

    void readsTheProxysChallenge_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("realm");
        QTest::addColumn<bool>("systemLogin");

        QTest::newRow("basic") << QByteArray("Basic realm=\"Office\"") << u"Office"_s << false;
        QTest::newRow("escaped quote, charset")
            << QByteArray("Basic realm=\"a \\\"b\\\"\", charset=\"UTF-8\"") << u"a \"b\""_s
            << false;
        QTest::newRow("token realm") << QByteArray("Basic realm=corp") << u"corp"_s << false;
        QTest::newRow("ntlm offered beside basic")
            << QByteArray("NTLM, Basic realm=\"x\"") << u"x"_s << true;
        QTest::newRow("negotiate") << QByteArray("negotiate") << QString() << true;
        QTest::newRow("ntlm token continues")
            << QByteArray("NTLM TlRMTVNTUAACAAAA") << QString() << true;
        QTest::newRow("a realm naming ntlm is not ntlm")
            << QByteArray("Basic realm=\"NTLM\"") << u"NTLM"_s << false;
        QTest::newRow("nothing") << QByteArray() << QString() << false;
    }

    void readsTheProxysChallenge()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, realm);
        QFETCH(bool, systemLogin);
        const ProxyChallenge challenge = parseProxyChallenge(header);
        QCOMPARE(challenge.realm, realm);
        QCOMPARE(challenge.systemLogin, systemLogin);
    }
};

QTEST_GUILESS_MAIN(TestProxyAuth)
#include "tst_proxy_auth.moc"
