/*
 * Sends HTTP requests as coroutines and turns the replies into text or JSON. send() copies a
 * finished reply into an HttpReply, so later steps don't need the Qt object; an error status such
 * as 404 comes back as a result, while a broken exchange throws NetworkError. HttpReply::text()
 * passes body and content type to decodeHttpText(), and parseJsonObject() takes decoded text; both
 * throw FormatError on content they cannot accept. A process-wide counter tracks the sends still
 * running.
 */
#include "services/http.h"

#include "services/errors.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <memory>

namespace tarvik {

namespace {
int g_requestsInFlight = 0;
}  // namespace

int requestsInFlight()
{
    return g_requestsInFlight;
}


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

// The coroutine may resume from inside the reply's own finished signal, where deleting the reply
// directly is not allowed, so deletion is left to the event loop.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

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
    case QNetworkReply::ProxyAuthenticationRequiredError: // 407 (only with a status)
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
    // A valid pair such as D83D DE00 is stepped over by the extra ++i; DE00 alone, or D83D at the
    // end of the text, returns true.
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
    // The QPointer turns null when the application deletes the manager, so a call under a later
    // application object builds a new one instead of using a dangling pointer.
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
    // The first match wins; an absent header and one sent empty both give an empty value.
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

// The request is taken by value so that the coroutine frame keeps it across the wait. nam is only
// a reference, so the manager must stay alive until the task ends.
QCoro::Task<HttpReply> send(QNetworkAccessManager& nam, HttpRequest request)
{
    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, request.redirectPolicy);
    for (const HttpHeader& h : request.headers)
        req.setRawHeader(h.first, h.second);

    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    // A GET that carries a body goes to sendCustomRequest() below, because this get() call would
    // leave the body out.
    if (request.method == "GET" && request.body.isEmpty())
        reply.reset(nam.get(req));
    else if (request.method == "POST")
        reply.reset(nam.post(req, request.body));
    else
        reply.reset(nam.sendCustomRequest(req, request.method, request.body));

    // Counted until the reply has finished, so that a test can let the requests its screens
    // started come to their end before the process exits.
    struct InFlight {
        InFlight() { ++g_requestsInFlight; }
        ~InFlight() { --g_requestsInFlight; }
        Q_DISABLE_COPY_MOVE(InFlight)
    } inFlight;
    // inFlight belongs to the coroutine frame, so the count drops on the throw below as well as on
    // a normal return.
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 has a status and a listed error, so it passes. A refused connection has no status, and
    // a 200 reported as lost halfway has an error outside the list; both throw.
    if (!status.isValid() || !isStatusError(reply->error())) {
        throw NetworkError(
            u"网络请求失败 (%1): %2"_s.arg(request.url.toDisplayString(), reply->errorString()));
    }

    HttpReply result;
    result.status = status.toInt();
    result.body = reply->readAll();
    const auto pairs = reply->rawHeaderPairs();
    result.headers.reserve(pairs.size());
    for (const auto& pair : pairs)
        result.headers.emplace_back(pair.first, pair.second);
    result.contentType = QString::fromLatin1(result.header("Content-Type"));
    co_return result;
}

QString decodeHttpText(const QByteArray& body, const QString& contentType)
{
    // For text/html; charset="GBK" the loop starts at the second part, finds the equals sign at
    // index 7 and strips the quotes, leaving GBK. The first charset parameter wins.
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

    // Without a charset, or with an empty one, JSON is read as UTF-8 and other types as Latin-1,
    // which has a character for every byte and so cannot fail.
    if (charset.isEmpty()) {
        if (mediaType.compare(u"application/json", Qt::CaseInsensitive) != 0)
            return QString::fromLatin1(body);
        charset = u"UTF-8"_s;
    }

    // Stateless makes a multi-byte sequence cut off at the end of the body an error instead of
    // holding it back for another call.
    QStringDecoder decoder(charset.toLatin1().constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        throw FormatError(u"服务器回复使用了未知的字符集 \"%1\""_s.arg(charset));
    // decode() does its work only on conversion to QString, so hasError() has to be asked after
    // this line.
    QString text = decoder.decode(body);
    if (decoder.hasError() || hasLoneSurrogate(text))
        throw FormatError(u"服务器回复不是有效的 %1 文本"_s.arg(charset));
    return text;
}

nlohmann::json parseJsonObject(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(utf8.cbegin(), utf8.cend());
    } catch (const nlohmann::json::exception& e) {
        throw FormatError(u"服务器回复不是有效的 JSON: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    // Valid JSON such as [1] or null gets past the parser and is refused here, so callers can look
    // up keys directly.
    if (!value.is_object())
        throw FormatError(u"服务器回复不是 JSON 对象"_s);
    return value;
}

} // namespace tarvik
