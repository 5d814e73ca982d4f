#pragma once

#include "http_server/scripted_http_server.h"
#include "platform/app_constants.h"

#include <QByteArray>
#include <QString>
#include <QTcpServer>

// A download server for the update check's tests: a scripted server that the download base URL
// points at for as long as the object lives.
namespace tarvik::test {

// Points the download base URL at `url` (empty: the build's) and returns the override it replaced;
// a console override in place stays.
inline QString pointDownloadsAt(const QString& url)
{
    UrlOverridesForTesting o = urlOverridesForTesting();
    const QString previous = o.downloadBaseUrl;
    o.downloadBaseUrl = url;
    setUrlOverridesForTesting(o);
    return previous;
}

class DownloadServer final {
public:
    DownloadServer() : _previous(pointDownloadsAt(server.url() + u'/')) {}
    ~DownloadServer() { pointDownloadsAt(_previous); }
    Q_DISABLE_COPY_MOVE(DownloadServer)

    // Every later GET of the version file answers with this body, as plain text.
    void setVersionFile(const QByteArray& body, int status = 200)
    {
        server.reply("GET", "/VERSION",
                     {.status = status, .body = body, .contentType = "text/plain; charset=utf-8"});
    }
    // The next GET of the version file stays pending until server.release().
    void holdVersionFile(const QByteArray& body)
    {
        server.replyOnce("GET", "/VERSION",
                         {.body = body, .contentType = "text/plain", .hold = true});
    }
    int versionRequests() const { return server.requestCount("GET", "/VERSION"); }
    QString archiveUrl() const
    {
        return server.url() + QStringLiteral("/app/tarvik-windows-amd64.zip");
    }

    ScriptedHttpServer server;

private:
    QString _previous;
};

// Points the download base URL at a loopback port on which nothing listens.
class RefusingDownloadServer final {
public:
    RefusingDownloadServer()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost))
            qFatal("cannot open a probe port");
        const quint16 port = probe.serverPort();
        probe.close();
        _previous = pointDownloadsAt(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    }
    ~RefusingDownloadServer() { pointDownloadsAt(_previous); }
    Q_DISABLE_COPY_MOVE(RefusingDownloadServer)

private:
    QString _previous;
};

} // namespace tarvik::test
