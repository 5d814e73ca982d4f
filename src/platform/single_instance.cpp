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

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

// One request line each way: the later copy asks, the first copy answers "ok" once it has taken
// the request on.
constexpr QByteArrayView kActivate = "activate\n";
constexpr QByteArrayView kQuit = "quit\n";
constexpr QByteArrayView kAnswer = "ok\n";
constexpr qint64 kLongestRequest = 16;

int msecsLeft(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

// Sends one request on a connected socket and reads the answer line, waiting no later than
// the deadline.
bool exchange(QLocalSocket& socket, QByteArrayView request, const QDeadlineTimer& deadline)
{
    socket.write(request.data(), request.size());
    if (!socket.waitForBytesWritten(msecsLeft(deadline)) && socket.bytesToWrite() > 0)
        return false;
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState ||
            !socket.waitForReadyRead(msecsLeft(deadline)))
            return false;
    }
    return socket.readLine(kLongestRequest) == kAnswer;
}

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
            // Only the short requests are understood; anything else is dropped with the
            // connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLongestRequest)
                    socket->disconnectFromServer();
                return;
            }
            disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            const QByteArray request = socket->readLine(kLongestRequest);
            if (request == kActivate) {
                socket->write(kAnswer.data(), kAnswer.size());
                socket->disconnectFromServer();
                emit activationRequested();
            } else if (request == kQuit) {
                // The connection stays open until this object goes at the very end of the
                // run: its end tells the asker that this copy has ended.
                socket->write(kAnswer.data(), kAnswer.size());
                socket->flush();
                emit quitRequested();
            } else {
                socket->disconnectFromServer();
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();
    }
}

namespace {

// The first copy may hold the lock a moment before it listens: try again until the deadline.
bool connectWithin(QLocalSocket& socket, const QString& serverName, const QDeadlineTimer& deadline)
{
    for (;;) {
        socket.connectToServer(serverName);
        if (socket.waitForConnected(qMin(200, msecsLeft(deadline))))
            return true;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

} // namespace

bool SingleInstance::_notifyPrimary(const QString& serverName)
{
    const QDeadlineTimer deadline(3000);
    QLocalSocket socket;
    if (!connectWithin(socket, serverName, deadline))
        return false;
    const bool answered = exchange(socket, kActivate, deadline);
    socket.abort();
    return answered;
}

bool SingleInstance::_lockIsHeld(const QString& lockPath)
{
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    return lock.error() == QLockFile::LockFailedError &&
           !leftByEarlierProcessWithOurId(lock, lockPath);
}

SingleInstance::QuitOutcome SingleInstance::askRunningCopyToQuit(const QString& key,
                                                                 std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const SingleInstance names(key);
    if (!_lockIsHeld(names._lockPath))
        return QuitOutcome::NotRunning;
    QLocalSocket socket;
    if (!connectWithin(socket, names._serverName,
                       QDeadlineTimer(std::min<qint64>(timeout.count(), 3000))))
        return _lockIsHeld(names._lockPath) ? QuitOutcome::StillRunning : QuitOutcome::Ended;
    if (!exchange(socket, kQuit, deadline))
        return _lockIsHeld(names._lockPath) ? QuitOutcome::StillRunning : QuitOutcome::Ended;
    // The running copy lets go of the connection only as it ends.
    while (socket.state() != QLocalSocket::UnconnectedState) {
        if (!socket.waitForDisconnected(msecsLeft(deadline)))
            break;
    }
    if (socket.state() != QLocalSocket::UnconnectedState)
        return QuitOutcome::StillRunning;
    return QuitOutcome::Ended;
}

} // namespace tarvik
