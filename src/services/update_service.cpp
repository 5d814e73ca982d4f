#include "services/update_service.h"

#include "platform/app_constants.h"
#include "platform/errors.h"
#include "services/http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QUrl>

namespace tarvik {

using namespace Qt::StringLiterals;

QString UpdateService::versionFileUrl()
{
    return downloadBaseUrl() + u"VERSION"_s;
}

QString UpdateService::releaseArchiveUrl()
{
    return downloadBaseUrl() + u"app/tarvik-windows-amd64.zip"_s;
}

QCoro::Task<UpdateInfo> UpdateService::checkUpdate(QString currentVersion,
                                                   QNetworkAccessManager* nam)
{
    QNetworkAccessManager& client = nam ? *nam : networkAccessManager();
    HttpRequest request;
    request.url = QUrl(versionFileUrl());
    // A mirror may move the file elsewhere, but never from https down to plain http.
    request.redirectPolicy = QNetworkRequest::NoLessSafeRedirectPolicy;
    request.maxReplyBytes = kVersionFileLimit;
    const HttpReply reply = co_await send(client, std::move(request));

    // An error page is not a version file: offering its text as a release would send the user
    // to download an archive that may not exist.
    if (reply.status != 200)
        throw HttpStatusError(reply.status);

    // Qt ends a chunked body whose connection closed before the last chunk as if it were whole,
    // with no error and nothing in the reply to tell the two apart (it does report a body short
    // of its Content-Length). The version file is one line, so a chunked one must still end
    // with that line's break; a cut one is refused rather than offered as a release. The
    // download server sends the file with a Content-Length, where no break is needed.
    const QString text = reply.text();
    if (reply.header("Transfer-Encoding").toLower().contains("chunked") && !text.endsWith(u'\n')) {
        throw NetworkError(QCoreApplication::translate("tarvik::UpdateService",
                                                       "网络请求失败 (%1): 版本文件在结束前被截断")
                               .arg(QUrl(versionFileUrl()).toDisplayString()));
    }

    UpdateInfo info;
    info.latestVersion = text.trimmed();
    info.hasUpdate = info.latestVersion != currentVersion;
    if (info.hasUpdate)
        info.downloadUrl = releaseArchiveUrl();
    info.currentVersion = std::move(currentVersion);
    co_return info;
}

} // namespace tarvik
