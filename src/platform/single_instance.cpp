#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

constexpr QByteArrayView kActivate = "activate\n";

QString userName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

// Short, free of path characters, and different for every user of the machine.
QString userTag()
{
    const QByteArray who = (userName() + u'\n' + QDir::homePath()).toUtf8();
    return QString::fromLatin1(
        QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(16));
}

QString privateDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

// The lock files this process holds.
QMutex g_heldMutex;
QSet<QString> g_held;

// A lock naming this very process that this process does not hold was left by an earlier process
// that had the same id: Windows hands ids out again soon, and under Wine the first program after
// the Wine server starts always gets the same one. Such a lock would keep every start out.
bool leftByEarlierProcessWithOurId(QLockFile& lock, const QString& path)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!lock.getLockInfo(&pid, &host, &app) || pid != QCoreApplication::applicationPid())
        return false;
    const QMutexLocker locker(&g_heldMutex);
    return !g_held.contains(path);
}

} // namespace

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent)
{
    const QString base = key + u'-' + userTag();
    const QString dir = privateDirectory();
    _lockPath = QDir(dir).filePath(base + u".lock"_s);
#if defined(Q_OS_WIN)
    // A named pipe; the per-user tag keeps the users of one machine apart.
    _serverName = base;
#else
    // A socket file in the user's own runtime folder, where nobody else can place one.
    _serverName = QDir(dir).filePath(base + u".sock"_s);
#endif
}

SingleInstance::~SingleInstance()
{
    if (_server)
        _server->close();
    if (_lock) {
        _lock->unlock();
        const QMutexLocker locker(&g_heldMutex);
        g_held.remove(_lockPath);
    }
}

bool SingleInstance::claim()
{
    if (_primary)
        return true;
    auto lock = std::make_unique<QLockFile>(_lockPath);
    // Only a lock whose process is gone counts as stale, however long the first copy has run.
    lock->setStaleLockTime(0);
    bool locked = lock->tryLock(0);
    if (!locked && lock->error() == QLockFile::LockFailedError &&
        leftByEarlierProcessWithOurId(*lock, _lockPath) && lock->removeStaleLockFile())
        locked = lock->tryLock(0);
    if (locked) {
        {
            const QMutexLocker locker(&g_heldMutex);
            g_held.insert(_lockPath);
        }
        _lock = std::move(lock);
        _primary = true;
        _listen();
        return true;
    }
    if (lock->error() != QLockFile::LockFailedError) {
        // The lock cannot even be written (no runtime folder, full disk): running alone
        // unguarded beats not running at all.
        _primary = true;
        return true;
    }
    _notifyPrimary(_serverName);
    return false;
}

void SingleInstance::_listen()
{
    // Whatever socket is left there belongs to a copy that has gone: we hold the lock now.
    QLocalServer::removeServer(_serverName);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
    _server->listen(_serverName);
}

void SingleInstance::_onConnection()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto read = [this, socket] {
            // Only the one short request is understood; anything else is dropped with the
            // connection.
            if (socket->bytesAvailable() < kActivate.size())
                return;
            const QByteArray request = socket->read(kActivate.size());
            socket->disconnectFromServer();
            if (request == kActivate)
                emit activationRequested();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();
    }
}

bool SingleInstance::_notifyPrimary(const QString& serverName)
{
    // The first copy may hold the lock a moment before it listens; give it a little time.
    const QDeadlineTimer deadline(2000);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(serverName);
        if (socket.waitForConnected(200)) {
            socket.write(kActivate.data(), kActivate.size());
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(200);
            return sent;
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace tarvik
