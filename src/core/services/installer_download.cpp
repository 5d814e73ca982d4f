/*
 * Fetches one signed file over HTTP and gives out its path only after the signature check has
 * passed. start() prepares the folder, the file and the check, then sends the request; from there
 * the reply's signals drive the work, _onReadyRead() passing blocks to the check and the file,
 * _onFinished() judging the result. Errors go through _fail(), and _ended marks the single end.
 * start() can emit failed() or progress() before it returns, so connect to the signals first.
 */
#include "services/installer_download.h"

#include "platform/errors.h"
#include "services/http.h"
#include "services/proxy_auth.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

constexpr ErrorKind kNoFolder{
    "tarvik::InstallerDownload",
    QT_TRANSLATE_NOOP("tarvik::InstallerDownload", "无法创建下载目录: %1")};
constexpr ErrorKind kCannotWrite{"tarvik::InstallerDownload",
                                 QT_TRANSLATE_NOOP("tarvik::InstallerDownload", "无法写入 %1: %2")};
constexpr ErrorKind kLargerThanSigned{
    "tarvik::InstallerDownload",
    QT_TRANSLATE_NOOP("tarvik::InstallerDownload", "更新文件比签名所写的大 (%1 字节)")};
constexpr ErrorKind kCancelled{"tarvik::InstallerDownload",
                               QT_TRANSLATE_NOOP("tarvik::InstallerDownload", "已取消")};
constexpr ErrorKind kIdle{
    "tarvik::InstallerDownload",
    QT_TRANSLATE_NOOP("tarvik::InstallerDownload", "下载超时: %1 秒内没有收到数据")};
constexpr ErrorKind kStatus{"tarvik::InstallerDownload",
                            QT_TRANSLATE_NOOP("tarvik::InstallerDownload", "下载失败: HTTP %1")};
constexpr ErrorKind kFailed{"tarvik::InstallerDownload",
                            QT_TRANSLATE_NOOP("tarvik::InstallerDownload", "下载失败: %1")};

} // namespace

InstallerDownload::InstallerDownload(QUrl url, QString fileName, ReleaseSignature signature,
                                     QNetworkAccessManager* nam,
                                     std::chrono::milliseconds idleTimeout, QString tempRoot,
                                     QObject* parent)
    : QObject(parent), _url(std::move(url)), _fileName(std::move(fileName)),
      _signature(std::move(signature)), _nam(nam ? nam : &networkAccessManager()),
      _idleTimeout(idleTimeout), _tempRoot(tempRoot.isEmpty() ? QDir::tempPath() : tempRoot)
{
}

InstallerDownload::~InstallerDownload()
{
    // Cleans up as _fail() does, but emits nothing. After a successful end the file stays on disk
    // for whoever received finished().
    if (!_ended) {
        _ended = true;
        if (_reply) {
            _reply->disconnect(this);
            _reply->abort();
            _reply->deleteLater();
        }
        _removeFiles();
    }
}

void InstallerDownload::start()
{
    // A folder of its own, made with owner-only access and a name nobody can guess, so no other
    // user can put a file of theirs where the installer will be started from.
    QTemporaryDir dir(_tempRoot + u"/tarvik-update-XXXXXX"_s);
    if (!dir.isValid()) {
        _fail(ErrorMessage(kNoFolder, {dir.errorString()}));
        return;
    }
    // `dir` is a local whose destructor would delete the folder when start() returns. From here on
    // _removeFiles() has that duty, through _folder.
    dir.setAutoRemove(false);
    _folder = dir.path();
    _file.setFileName(_folder + u'/' + _fileName);
    if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        _fail(ErrorMessage(kCannotWrite, {_file.fileName(), _file.errorString()}));
        return;
    }
    _check = std::make_unique<ReleaseSignature::FileCheck>(_signature);

    QNetworkRequest request(_url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Setting this header by hand also turns off Qt's automatic decompression, so Content-Length
    // and the bytes read here count the same thing.
    request.setRawHeader("Accept-Encoding", "identity");
    // Qt's transfer time-out restarts with every byte that moves: an idle time-out.
    request.setTransferTimeout(static_cast<int>(_idleTimeout.count()));
    if (ProxyAuth* auth = ProxyAuth::of(*_nam))
        auth->sending(auth->proxyFor(_url));
    _reply = _nam->get(request);
    // Bytes are written out as they come; the network thread need not hold more than a few
    // blocks ahead.
    _reply->setReadBufferSize(1024 * 1024);
    connect(_reply, &QNetworkReply::readyRead, this, &InstallerDownload::_onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &InstallerDownload::_onFinished);
    // Ends an oversized download on its headers. With a signed size of 1000, a length of 1001
    // fails here; 1000, less, or no length at all goes on.
    connect(_reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > _signature.size()) {
            _fail(ErrorMessage(kLargerThanSigned, {length.toLongLong()}));
        }
    });
    emit progress(0, total());
}

void InstallerDownload::cancel()
{
    _fail(kCancelled, true);
}

void InstallerDownload::_onReadyRead()
{
    if (_ended || !_reply || !_reply->isOpen())
        return;
    const QByteArray bytes = _reply->readAll();
    if (bytes.isEmpty())
        return;
    try {
        // Checked before the write, so a block that is refused never reaches the file.
        _check->add(bytes);
    } catch (const SignatureError& e) {
        _fail(e.message());
        return;
    }
    if (_file.write(bytes) != bytes.size()) {
        _fail(ErrorMessage(kCannotWrite, {_file.fileName(), _file.errorString()}));
        return;
    }
    emit progress(_check->received(), total());
}

void InstallerDownload::_onFinished()
{
    if (_ended || !_reply)
        return;
    // Bytes may still be buffered when the reply finishes. Handling them can itself fail, hence
    // the second look at _ended.
    _onReadyRead();
    if (_ended)
        return;
    const QNetworkReply::NetworkError error = _reply->error();
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // _fail() and the destructor disconnect before they abort, so a cancellation seen here comes
    // from the transfer time-out. 1500 ms is shown as 1.5.
    if (error == QNetworkReply::OperationCanceledError) {
        _fail(ErrorMessage(kIdle,
                           {QString::number(std::chrono::duration<double>(_idleTimeout).count())}));
        return;
    }
    // 0 means that no HTTP status came, as when the connection failed; the error test below
    // reports that. Any other status but 200 ends here, even 206, which carries only part of a
    // file.
    if (status != 200 && status != 0) {
        _fail(ErrorMessage(kStatus, {status}));
        return;
    }
    if (error != QNetworkReply::NoError) {
        _fail(ErrorMessage(kFailed, {_reply->errorString()}));
        return;
    }
    try {
        _check->finish();
    } catch (const SignatureError& e) {
        _fail(e.message());
        return;
    }
    // QFile buffers writes, so a full disk may show only now.
    if (!_file.flush()) {
        _fail(ErrorMessage(kCannotWrite, {_file.fileName(), _file.errorString()}));
        return;
    }
    _file.close();
    _ended = true;
    _reply->deleteLater();
    emit finished(_file.fileName());
}

void InstallerDownload::_fail(ErrorMessage message, bool cancelled)
{
    if (_ended)
        return;
    _ended = true;
    if (_reply) {
        // Disconnected first because abort() emits finished() at once, which would run
        // _onFinished() inside this call.
        _reply->disconnect(this);
        _reply->abort();
        _reply->deleteLater();
    }
    _removeFiles();
    emit failed(std::make_exception_ptr(Error(std::move(message))), cancelled);
}

void InstallerDownload::_removeFiles()
{
    if (_file.isOpen())
        _file.close();
    // QDir takes an empty path for the current directory, so without this test a failure before
    // the folder exists would delete the working directory.
    if (!_folder.isEmpty())
        QDir(_folder).removeRecursively();
}

} // namespace tarvik
