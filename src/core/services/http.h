#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <utility>

class QNetworkAccessManager;

// The small HTTP layer that every service talking to a server goes through. It keeps Qt's own
// cookie handling out of the way (the console client carries its session itself), leaves TLS
// verification alone, and turns a finished request into either an HttpReply or a NetworkError.
namespace tarvik {

using HttpHeader = std::pair<QByteArray, QByteArray>;

// The process's HTTP client, created on first use and owned by the application object. It uses
// the system's proxy settings and a cookie jar that stores nothing.
QNetworkAccessManager& networkAccessManager();

// How long a request may go without a byte moving either way before it is given up: Qt's own
// default, which leaves a slow console that is still working time to answer what it already
// did. A manager with a transfer time-out of its own (QNetworkAccessManager::setTransferTimeout)
// uses that one instead.
inline constexpr std::chrono::milliseconds kTransferTimeout{
    QNetworkRequest::DefaultTransferTimeoutConstant};

// Gives `nam` a cookie jar that neither keeps nor hands out cookies. For managers that tests or
// other callers create themselves; networkAccessManager() already has one.
void disableCookieJar(QNetworkAccessManager& nam);

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url{};
    // Sent as given, in this order; the client adds only its transport headers (Host,
    // Content-Length, Connection, Accept-Encoding: identity, Accept-Language, User-Agent).
    QList<HttpHeader> headers{};
    QByteArray body{};
    // Manual: a 3xx is handed back as it is, like any other status. The update check follows
    // redirects with NoLessSafeRedirectPolicy.
    QNetworkRequest::RedirectPolicy redirectPolicy = QNetworkRequest::ManualRedirectPolicy;
    // The largest body this kind of reply can plausibly have. A larger one is refused as soon as
    // its Content-Length or the bytes received so far show it, before it is read whole.
    qint64 maxReplyBytes = 1024 * 1024;
    // The longest the transfer may go without a byte moving either way. A manager with a
    // transfer time-out of its own applies that one instead.
    std::chrono::milliseconds idleTimeout = kTransferTimeout;
    // The longest the whole request may take, however steadily its bytes come: a server that
    // drips a byte now and then never lets the idle time-out end it. Zero: no limit, for a
    // file download, whose progress the user sees.
    std::chrono::milliseconds deadline{0};
    // The user asked for this request (a sign-in, a check they pressed): when a proxy on the way
    // wants credentials that are not known yet, the user is asked for them. Others fail then.
    bool userStarted = false;
};

struct HttpReply {
    int status = 0;
    QByteArray body{};
    // As the client hands them over: one entry per header name, repeated Set-Cookie headers
    // joined by line feeds (other repeated headers by ", ").
    QList<HttpHeader> headers{};
    QString contentType{}; // the Content-Type header as sent, empty when there was none

    // The value of the first header with this name (case-insensitive), empty when absent.
    QByteArray header(QByteArrayView name) const;
    // Every Set-Cookie header value (name matched without regard to case), still joined or
    // folded the way they arrived.
    QList<QByteArray> setCookieValues() const;
    // The body read by the charset in Content-Type; see decodeHttpText. Throws FormatError.
    QString text() const;
};

// Inside a coroutine, build the HttpRequest in a named variable and move it in: GCC 12
// destroys a braced aggregate temporary twice when it spans a co_await (`co_await send(nam,
// {.url = ...})` frees its members twice).
//
// Sends the request and waits for the whole reply. Any reply that has an HTTP status comes
// back as HttpReply, whatever the status; a failure of the connection itself (refused, reset,
// name resolution, TLS, cut off mid-reply, a refused redirect), the transfer time-out, and a
// reply destroyed before it finished (its manager went away) and the request's deadline throw
// NetworkError; a body over request.maxReplyBytes throws FormatError. When the manager has a
// ProxyAuth and a proxy answers 407, the request goes again once credentials for that proxy are
// found (see ProxyAuth); when none are, it throws NetworkError naming the proxy.
QCoro::Task<HttpReply> send(QNetworkAccessManager& nam, HttpRequest request);

// Reads a body as text: in the charset that `contentType` names; without a charset,
// application/json as UTF-8 and anything else as ISO-8859-1. Bytes that are not valid in that
// charset, or a charset that is not known, throw FormatError rather than being replaced.
QString decodeHttpText(const QByteArray& body, const QString& contentType);

// Parses text that must hold one JSON object; anything else throws FormatError.
nlohmann::json parseJsonObject(const QString& text);

} // namespace tarvik
