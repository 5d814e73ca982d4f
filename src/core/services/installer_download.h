#pragma once

#include "platform/errors.h"
#include "services/release_signature.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace tarvik {

// Downloads a release's installer into a folder of its own under the user's temporary folder,
// checking its signature as the bytes arrive. The transfer has an idle time-out (no byte for
// `idleTimeout`), no overall deadline, since an installer may take minutes on a slow line. It
// ends exactly once, with finished(path) for a whole file whose signature verified, or with
// failed(failure): network, time-out, a size beyond the signature's, a bad signature, cancel().
// On failure (and when the object is destroyed before the end) nothing is left on disk.
class InstallerDownload final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InstallerDownload)

public:
    // `url`: the installer; `fileName`: its name in the download folder. nam nullptr: the
    // process's client. tempRoot empty: the user's temporary folder.
    InstallerDownload(QUrl url, QString fileName, ReleaseSignature signature,
                      QNetworkAccessManager* nam = nullptr,
                      std::chrono::milliseconds idleTimeout = std::chrono::seconds(30),
                      QString tempRoot = {}, QObject* parent = nullptr);
    ~InstallerDownload() override;

    void start();
    // Stops the transfer and deletes what was written; failed() follows with cancelled set.
    void cancel();

    qint64 total() const { return _signature.size(); }
    // The folder made for this download, once started; removed again on failure.
    QString folder() const { return _folder; }

signals:
    void progress(qint64 received, qint64 total);
    void finished(const QString& path);
    void failed(const std::exception_ptr& failure, bool cancelled);

private:
    void _onReadyRead();
    void _onFinished();
    void _fail(ErrorMessage message, bool cancelled = false);
    void _removeFiles();

    QUrl _url;
    QString _fileName;
    ReleaseSignature _signature;
    QNetworkAccessManager* _nam;
    std::chrono::milliseconds _idleTimeout;
    QString _tempRoot;
    QString _folder;
    QFile _file;
    std::unique_ptr<ReleaseSignature::FileCheck> _check;
    QPointer<QNetworkReply> _reply;
    bool _ended = false;
};

} // namespace tarvik
