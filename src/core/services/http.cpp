#include "services/http.h"

#include "platform/end_of.h"
#include "platform/errors.h"
#include "platform/system_charset.h"
#include "services/proxy_auth.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <limits>
#include <nlohmann/json.hpp>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

// Qt's own jar would absorb every Set-Cookie and send it back on its own; the console session
// must travel only in the Cookie header that the console client writes.
class NullCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    Q_DISABLE_COPY_MOVE(NullCookieJar)

    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// What a request can end in, besides a reply.
constexpr ErrorKind kAborted{
    "tarvik::Http", QT_TRANSLATE_NOOP("tarvik::Http", "网络请求失败 (%1): 请求在完成前被中止")};
constexpr ErrorKind kTooLarge{
    "tarvik::Http", QT_TRANSLATE_NOOP("tarvik::Http", "服务器回复过大 (%1): 超过 %2 的上限")};
constexpr ErrorKind kPastDeadline{
    "tarvik::Http",
    QT_TRANSLATE_NOOP("tarvik::Http", "网络请求失败 (%1): 请求超时，%2 秒内没有完成")};
constexpr ErrorKind kIdle{
    "tarvik::Http",
    QT_TRANSLATE_NOOP("tarvik::Http", "网络请求失败 (%1): 请求超时，%2 秒内没有收到数据")};
constexpr ErrorKind kFailed{"tarvik::Http",
                            QT_TRANSLATE_NOOP("tarvik::Http", "网络请求失败 (%1): %2")};
constexpr ErrorKind kCutShort{
    "tarvik::Http",
    QT_TRANSLATE_NOOP("tarvik::Http", "网络请求失败 (%1): 回复在结束前被截断 (%2 / %3 字节)")};
constexpr ErrorKind kProxyRefusedLogin{
    "tarvik::Http",
    QT_TRANSLATE_NOOP("tarvik::Http", "网络请求失败 (%1): 网络代理 %2 拒绝了当前 Windows "
                                      "用户的登录")};
constexpr ErrorKind kProxyWantsLogin{
    "tarvik::Http",
    QT_TRANSLATE_NOOP("tarvik::Http", "网络请求失败 (%1): 网络代理 %2 需要用户名和密码")};
constexpr ErrorKind kInvalidText{"tarvik::Http",
                                 QT_TRANSLATE_NOOP("tarvik::Http", "服务器回复不是有效的 %1 文本")};
constexpr ErrorKind kUnknownCharset{
    "tarvik::Http", QT_TRANSLATE_NOOP("tarvik::Http", "服务器回复使用了未知的字符集 \"%1\"")};
constexpr ErrorKind kNotJson{"tarvik::Http",
                             QT_TRANSLATE_NOOP("tarvik::Http", "服务器回复不是有效的 JSON")};
constexpr ErrorKind kNotObject{"tarvik::Http",
                               QT_TRANSLATE_NOOP("tarvik::Http", "服务器回复不是 JSON 对象")};
constexpr ErrorKind kBytes{"tarvik::Http", QT_TRANSLATE_NOOP("tarvik::Http", "%1 字节")};

ErrorMessage sizeText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    if (bytes % (kKiB * kKiB) == 0)
        return u"%1 MiB"_s.arg(bytes / (kKiB * kKiB));
    if (bytes % kKiB == 0)
        return u"%1 KiB"_s.arg(bytes / kKiB);
    return ErrorMessage(kBytes, {bytes});
}

// Seconds as a time-out names them: 0.3, 30, 120.
QString secondsText(std::chrono::milliseconds period)
{
    return QString::number(std::chrono::duration<double>(period).count(), 'g', 3);
}

// Errors that Qt derives from the reply's HTTP status (4xx/5xx). Everything else that Qt
// reports means the exchange itself broke down.
bool isStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
    case QNetworkReply::ProtocolInvalidOperationError: // 400, 418
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::ProxyAuthenticationRequiredError: // 407
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

// A UTF-16 or UTF-32 decoder hands a lone surrogate through without reporting it; such text
// cannot be shown or re-encoded without quietly replacing it.
bool hasLoneSurrogate(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else
            return true;
    }
    return false;
}

} // namespace

void disableCookieJar(QNetworkAccessManager& nam)
{
    nam.setCookieJar(new NullCookieJar(&nam));
}

QNetworkAccessManager& networkAccessManager()
{
    static QPointer<QNetworkAccessManager> nam;
    if (!nam) {
        static const bool proxyConfigured = [] {
            QNetworkProxyFactory::setUseSystemConfiguration(true);
            return true;
        }();
        Q_UNUSED(proxyConfigured);
        // Parented to the application so it goes away with it, before Qt's own teardown.
        nam = new QNetworkAccessManager(QCoreApplication::instance());
        disableCookieJar(*nam);
    }
    return *nam;
}

QByteArray HttpReply::header(QByteArrayView name) const
{
    for (const HttpHeader& h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QList<QByteArray> HttpReply::setCookieValues() const
{
    QList<QByteArray> values;
    for (const HttpHeader& h : headers) {
        if (QByteArrayView(h.first).compare("set-cookie", Qt::CaseInsensitive) == 0)
            values << h.second;
    }
    return values;
}

QString HttpReply::text() const
{
    return decodeHttpText(body, contentType);
}

// One exchange, without a second try when a proxy wants credentials.
static QCoro::Task<HttpReply> sendOnce(QNetworkAccessManager& nam, HttpRequest request)
{
    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, request.redirectPolicy);
    // Bodies come as they are sent: a compressed one would let a few kilobytes on the wire
    // unfold into far more than the size limits below can see in time, and the replies here
    // are small enough that compression saves next to nothing.
    req.setRawHeader("Accept-Encoding", "identity");
    for (const HttpHeader& h : request.headers)
        req.setRawHeader(h.first, h.second);
    const std::chrono::milliseconds idlePeriod =
        nam.transferTimeout() > 0 ? std::chrono::milliseconds(nam.transferTimeout())
                                  : request.idleTimeout;

    // Guarded rather than owned: the manager deletes its replies when it goes, and then this
    // frame must not delete the reply a second time.
    QPointer<QNetworkReply> reply;
    if (request.method == "GET" && request.body.isEmpty())
        reply = nam.get(req);
    else if (request.method == "POST")
        reply = nam.post(req, request.body);
    else
        reply = nam.sendCustomRequest(req, request.method, request.body);
    const auto release = qScopeGuard([&reply] {
        if (reply)
            reply->deleteLater();
    });

    bool timedOut = false;
    bool pastDeadline = false;
    bool tooLarge = false;
    const qint64 limit = request.maxReplyBytes;
    // The network thread reads ahead of this one for as long as the reply's buffer allows;
    // unbounded, a fast sender fills memory with a body that is refused once its size is seen
    // here. Some room over the limit lets the count pass it before reading stops: Qt hands
    // data over in the blocks it read, and stops up to one block short of a full buffer (with
    // 64 KiB of room a body of 64 KiB chunks stalled at exactly the limit, neither refused nor
    // finished, until the idle time-out).
    constexpr qint64 readAhead = 512 * 1024;
    if (limit > 0 && limit < std::numeric_limits<qint64>::max() - readAhead)
        reply->setReadBufferSize(limit + readAhead);
    // Aborted from the event loop rather than inside the signal at hand: the abort resumes
    // this coroutine, which ends and takes the timer and these handlers with it.
    auto abortSoon = [&reply] {
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    };
    auto refuseIfTooLarge = [&reply, &tooLarge, &abortSoon, limit](qint64 size) {
        if (size <= limit || tooLarge || !reply)
            return;
        tooLarge = true;
        abortSoon();
    };

    // Restarted whenever bytes move, so a slow but living transfer is not cut off.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(idlePeriod);
    QObject::connect(&idle, &QTimer::timeout, reply, [&timedOut, &abortSoon] {
        timedOut = true;
        abortSoon();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, [&idle] { idle.start(); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle,
                     [&idle, &refuseIfTooLarge](qint64 received, qint64) {
                         idle.start();
                         refuseIfTooLarge(received);
                     });
    // Qt reports download progress at most every so often, and the last report before the
    // read buffer fills may come short of the limit; nothing is read here before the end, so
    // what is available is all that came, and it is told on every arrival.
    QObject::connect(reply, &QNetworkReply::readyRead, &idle, [&idle, &reply, &refuseIfTooLarge] {
        idle.start();
        refuseIfTooLarge(reply->bytesAvailable());
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, [&reply, &refuseIfTooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            refuseIfTooLarge(length.toLongLong());
    });
    idle.start();

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&pastDeadline, &abortSoon] {
        pastDeadline = true;
        abortSoon();
    });
    if (request.deadline.count() > 0)
        deadline.start(request.deadline);

    co_await EndOf(reply.data(), &QNetworkReply::finished, reply && reply->isFinished());
    idle.stop();
    deadline.stop();

    const QString where = request.url.toDisplayString();
    if (!reply)
        throw NetworkError(kAborted, {where});
    if (tooLarge)
        throw FormatError(kTooLarge, {where, sizeText(request.maxReplyBytes)});
    if (pastDeadline)
        throw NetworkError(kPastDeadline, {where, secondsText(request.deadline)});
    // Nothing else here aborts a reply, so a cancelled one ran out of time (a manager's own
    // transfer time-out also ends a reply that way).
    if (timedOut || reply->error() == QNetworkReply::OperationCanceledError)
        throw NetworkError(kIdle, {where, secondsText(idlePeriod)});
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // https goes through a proxy in a tunnel, and a proxy that wants credentials refuses to open
    // it: the exchange ends before the server says anything, so Qt reports no status. It is the
    // proxy's 407 all the same, without the challenge, which Qt has read and passed to the
    // proxy's credentials handler.
    if (!status.isValid() && reply->error() == QNetworkReply::ProxyAuthenticationRequiredError) {
        HttpReply refused;
        refused.status = 407;
        co_return refused;
    }
    if (!status.isValid() || !isStatusError(reply->error()))
        throw NetworkError(kFailed, {where, reply->errorString()});

    HttpReply result;
    result.status = status.toInt();
    result.body = reply->readAll();
    // A connection that closes before the declared length has come is a broken exchange. Qt
    // mostly says so, but not always: the end of the stream read together with the last bytes
    // can pass for the end of the body.
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() > result.body.size())
        throw NetworkError(kCutShort, {where, result.body.size(), declared.toLongLong()});
    // A body that came without a usable Content-Length is measured once it is all here.
    if (result.body.size() > request.maxReplyBytes)
        throw FormatError(kTooLarge, {where, sizeText(request.maxReplyBytes)});
    const auto pairs = reply->rawHeaderPairs();
    result.headers.reserve(pairs.size());
    for (const auto& pair : pairs)
        result.headers.emplace_back(pair.first, pair.second);
    result.contentType = QString::fromLatin1(result.header("Content-Type"));
    co_return result;
}

QCoro::Task<HttpReply> send(QNetworkAccessManager& nam, HttpRequest request)
{
    QPointer<ProxyAuth> auth = ProxyAuth::of(nam);
    const QString proxy = auth ? proxyAddressFor(nam, request.url) : QString();
    if (proxy.isEmpty())
        co_return co_await sendOnce(nam, std::move(request));
    for (;;) {
        const quint64 sentWith = auth ? auth->sending(proxy) : 0;
        HttpRequest attempt = request;
        HttpReply reply = co_await sendOnce(nam, std::move(attempt));
        if (reply.status != 407) {
            if (auth)
                auth->accepted(proxy, sentWith);
            co_return reply;
        }
        ProxyAuth::Outcome outcome = ProxyAuth::Outcome::Declined;
        if (auth)
            outcome = co_await auth->obtain(proxy,
                                            parseProxyChallenge(reply.header("Proxy-Authenticate")),
                                            sentWith, request.userStarted);
        if (outcome == ProxyAuth::Outcome::Retry && auth)
            continue;
        const QString where = request.url.toDisplayString();
        if (outcome == ProxyAuth::Outcome::SystemLogin)
            throw NetworkError(kProxyRefusedLogin, {where, proxy});
        throw NetworkError(kProxyWantsLogin, {where, proxy});
    }
}

QString decodeHttpText(const QByteArray& body, const QString& contentType)
{
    const QList<QStringView> parts = QStringView(contentType).split(u';');
    const QStringView mediaType = parts.isEmpty() ? QStringView() : parts.first().trimmed();
    QString charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringView param = parts[i].trimmed();
        const qsizetype eq = param.indexOf(u'=');
        if (eq < 0 || param.left(eq).trimmed().compare(u"charset", Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        charset = value.toString();
        break;
    }

    if (charset.isEmpty()) {
        if (mediaType.compare(u"application/json", Qt::CaseInsensitive) != 0)
            return QString::fromLatin1(body);
        charset = u"UTF-8"_s;
    }

    QStringDecoder decoder(charset.toLatin1().constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) {
        // A Qt without ICU knows only the Unicode charsets and Latin-1 by name.
        QString text;
        switch (system_charset::decode(body, charset, &text)) {
        case system_charset::Result::Decoded:
            return text;
        case system_charset::Result::Invalid:
            throw FormatError(kInvalidText, {charset});
        case system_charset::Result::Unknown:
            break;
        }
        throw FormatError(kUnknownCharset, {charset});
    }
    QString text = decoder.decode(body);
    if (decoder.hasError() || hasLoneSurrogate(text))
        throw FormatError(kInvalidText, {charset});
    return text;
}

nlohmann::json parseJsonObject(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // Without exceptions: the parser's own message quotes the text it stopped at, which may be
    // the very token the reply was carrying.
    const nlohmann::json value = nlohmann::json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    if (value.is_discarded())
        throw FormatError(kNotJson);
    if (!value.is_object())
        throw FormatError(kNotObject);
    return value;
}

} // namespace tarvik
