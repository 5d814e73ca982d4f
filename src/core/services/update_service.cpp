#include "services/update_service.h"

#include "platform/app_constants.h"
#include "platform/errors.h"
#include "services/http.h"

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

QString UpdateService::installerUrl()
{
    return downloadBaseUrl() + u"app/"_s + kInstallerFileName;
}

QString UpdateService::installerSignatureUrl()
{
    return installerUrl() + u".minisig"_s;
}

bool UpdateService::isNewer(const QString& latest, const QString& current)
{
    const auto l = ReleaseVersion::parse(latest);
    const auto c = ReleaseVersion::parse(current);
    return l && c && *l > *c;
}

QCoro::Task<std::optional<ReleaseSignature>>
UpdateService::fetchInstallerSignature(QString version, ReleasePublicKey key,
                                       QNetworkAccessManager* nam,
                                       std::chrono::milliseconds deadline)
{
    QNetworkAccessManager& client = nam ? *nam : networkAccessManager();
    HttpRequest request;
    request.url = QUrl(installerSignatureUrl());
    request.redirectPolicy = QNetworkRequest::NoLessSafeRedirectPolicy;
    request.maxReplyBytes = ReleaseSignature::kMaxSignatureBytes;
    request.deadline = deadline;
    const HttpReply reply = co_await send(client, std::move(request));
    if (reply.status == 404)
        co_return std::nullopt;
    if (reply.status != 200)
        throw HttpStatusError(reply.status);
    co_return ReleaseSignature::check(reply.body, key, version, kInstallerFileName);
}

QCoro::Task<UpdateInfo> UpdateService::checkUpdate(QString currentVersion,
                                                   QNetworkAccessManager* nam, bool userStarted,
                                                   std::chrono::milliseconds deadline)
{
    QNetworkAccessManager& client = nam ? *nam : networkAccessManager();
    HttpRequest request;
    request.url = QUrl(versionFileUrl());
    // A mirror may move the file elsewhere, but never from https down to plain http.
    request.redirectPolicy = QNetworkRequest::NoLessSafeRedirectPolicy;
    request.maxReplyBytes = kVersionFileLimit;
    request.deadline = deadline;
    request.userStarted = userStarted;
    const HttpReply reply = co_await send(client, std::move(request));

    // An error page is not a version file: offering its text as a release would send the user
    // to download an archive that may not exist.
    if (reply.status != 200)
        throw HttpStatusError(reply.status);

    // A file sent with a Content-Length that stops short is refused by the client; one sent in
    // chunks, as a server that streams its files sends it, needs no final line break.
    UpdateInfo info;
    info.latestVersion = reply.text().trimmed();
    info.hasUpdate = info.latestVersion != currentVersion;
    if (info.hasUpdate)
        info.downloadUrl = releaseArchiveUrl();
    info.currentVersion = std::move(currentVersion);
    co_return info;
}

} // namespace tarvik
