#pragma once

#include "services/release_signature.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace tarvik {

// The outcome of one version check.
struct UpdateInfo {
    QString currentVersion; // as passed to the check, unchanged
    QString latestVersion;  // the version file's text, trimmed
    bool hasUpdate = false; // latestVersion differs from currentVersion, character for character
    std::optional<QString> downloadUrl; // the release archive, only when hasUpdate
};

// Asks the download server for the latest release. Holds no state.
class UpdateService final {
public:
    UpdateService() = delete;

    // GETs the version file under the download base URL and compares its trimmed text exactly
    // with currentVersion (no version ordering: an older release on the server counts too).
    // Only a 200 reply is a version file: any other final status throws HttpStatusError, a
    // failed connection, a file shorter than its Content-Length or a redirect to a less safe
    // scheme throws NetworkError; a body that is not valid in its charset throws FormatError.
    // A request that goes on past `deadline`, however steadily its bytes come, throws
    // NetworkError. nam nullptr: the process's client.
    // userStarted: the user asked for this check, so a proxy's question for credentials goes to
    // the user.
    static QCoro::Task<UpdateInfo>
    checkUpdate(QString currentVersion, QNetworkAccessManager* nam = nullptr,
                bool userStarted = false, std::chrono::milliseconds deadline = kSmallFileDeadline);

    // A version file is one short line; a larger reply is refused before it is read whole.
    static constexpr qint64 kVersionFileLimit = 64 * 1024;
    // The longest the request for the version file or the installer's signature may take in
    // all: both are a few bytes, and a server that drips them a byte at a time never lets the
    // idle time-out end the request (while the offer waits for the signature). The installer's
    // download has no such limit: it may take minutes, and its progress is shown.
    static constexpr std::chrono::milliseconds kSmallFileDeadline = std::chrono::seconds(30);

    // The addresses on the download server, for screens and tests.
    static QString versionFileUrl();
    static QString releaseArchiveUrl();
    static QString installerUrl();
    static QString installerSignatureUrl();
    static inline const QString kInstallerFileName = QStringLiteral("tarvik-windows-amd64.msi");

    // Whether `latest` is a release version that comes after `current` (both three numeric
    // fields; anything else is never newer).
    static bool isNewer(const QString& latest, const QString& current);

    // GETs the installer's signature file (at most ReleaseSignature::kMaxSignatureBytes, with
    // the transfer time-out and `deadline`) and checks it against `key` for `version` (see
    // ReleaseSignature). Completes with nullopt when the server has no signature file (404):
    // that server offers no in-place update. Throws NetworkError, HttpStatusError, FormatError
    // or SignatureError.
    static QCoro::Task<std::optional<ReleaseSignature>>
    fetchInstallerSignature(QString version, ReleasePublicKey key,
                            QNetworkAccessManager* nam = nullptr,
                            std::chrono::milliseconds deadline = kSmallFileDeadline);
};

} // namespace tarvik
