#include "platform/single_instance.h"

#include "platform/single_instance_native.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace native_instance {

int msecsLeft(const QDeadlineTimer& deadline)
{
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, std::numeric_limits<int>::max()));
}

} // namespace native_instance

namespace {

using native_instance::msecsLeft;

// One request line each way: the later copy asks, the first copy answers "ok"
// once it has taken the request on.
constexpr QByteArrayView kActivate = "activate\n";
constexpr QByteArrayView kQuit = "quit\n";
constexpr QByteArrayView kAnswer = "ok\n";
constexpr qint64 kLongestRequest = 16;

// How long a later copy tries to reach the first one: a first copy may hold the
// lock a moment before it listens, and answers from its event loop.
constexpr int kConnectWithinMs = 3000;

// Sends one request on a connected socket and reads the answer line, waiting no
// later than the deadline.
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

// Hands one request to the first copy: connects, makes sure the other end runs
// as this user (a channel's name is no secret), sends and reads the answer. The
// first copy's process when it took the request on.
std::optional<native_instance::Peer> askFirstCopy(QLocalSocket& socket, const QString& serverName,
                                                  QByteArrayView request,
                                                  const QDeadlineTimer& connectBy,
                                                  const QDeadlineTimer& answerBy)
{
    if (!connectWithin(socket, serverName, connectBy))
        return std::nullopt;
    std::optional<native_instance::Peer> peer = native_instance::Peer::of(socket);
    if (!peer) {
        qWarning("single instance: the channel %s is served by someone else",
                 qUtf8Printable(serverName));
        socket.abort();
        return std::nullopt;
    }
    if (!exchange(socket, request, answerBy)) {
        socket.abort();
        return std::nullopt;
    }
    return peer;
}

} // namespace

SingleInstance::SingleInstance(const QString& key, std::chrono::milliseconds answerWithin,
                               QObject* parent)
    : QObject(parent), _answerWithin(answerWithin)
{
    const native_instance::Names names = native_instance::namesFor(key);
    _serverName = names.server;
    _lockName = names.lock;
}

SingleInstance::~SingleInstance()
{
    // Closes the channel, and with it the connection of anyone waiting for this
    // copy's end.
    delete _server;
    _lock.reset();
}

bool SingleInstance::claim()
{
    if (_primary)
        return true;
    if (_serverName.isEmpty()) {
        qWarning("single instance: no private place for the lock and the channel; "
                 "running "
                 "unguarded");
        return true;
    }
    auto lock = std::make_unique<native_instance::Lock>(_lockName);
    switch (lock->take()) {
    case native_instance::Lock::Outcome::Taken:
        _lock = std::move(lock);
        _primary = true;
        _listen();
        return true;
    case native_instance::Lock::Outcome::Unavailable:
        // Running alone unguarded beats not running at all.
        qWarning("single instance: the lock %s cannot be taken; running unguarded",
                 qUtf8Printable(_lockName));
        return true;
    case native_instance::Lock::Outcome::HeldElsewhere:
        break;
    }
    QLocalSocket socket;
    if (askFirstCopy(socket, _serverName, kActivate, QDeadlineTimer(kConnectWithinMs),
                     QDeadlineTimer(kConnectWithinMs + _answerWithin.count()))) {
        socket.abort();
        return false;
    }
    // A first copy that cannot be reached, does not answer or is not this user's:
    // this copy shows its own window rather than nothing.
    qWarning("single instance: the running copy did not answer; running on our own");
    return true;
}

void SingleInstance::_listen()
{
#if !defined(Q_OS_WIN)
    // Whatever socket is left there belongs to a copy that has gone: we hold the
    // lock now, and nobody else can write to the folder.
    QLocalServer::removeServer(_serverName);
#endif
    _server = new QLocalServer(this);
    // On Windows an access list with this user alone; on Linux the folder is
    // private already.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
    if (!_server->listen(_serverName))
        // Later copies cannot reach this one and run on their own.
        qWarning("single instance: cannot listen on %s: %s", qUtf8Printable(_serverName),
                 qUtf8Printable(_server->errorString()));
}

void SingleInstance::_onConnection()
{
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto read = [this, socket] {
            // Only the short requests are understood; anything else is dropped with
            // the connection.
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
                // The connection stays open until this object goes at the very end of
                // the run: its end tells the asker that this copy is ending.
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

SingleInstance::QuitOutcome SingleInstance::askRunningCopyToQuit(const QString& key,
                                                                 std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const native_instance::Names names = native_instance::namesFor(key);
    if (names.server.isEmpty() || !native_instance::Lock::isHeldElsewhere(names.lock))
        return QuitOutcome::NotRunning;
    QLocalSocket socket;
    std::optional<native_instance::Peer> first =
        askFirstCopy(socket, names.server, kQuit,
                     QDeadlineTimer(std::min<qint64>(timeout.count(), kConnectWithinMs)), deadline);
    if (!first)
        return native_instance::Lock::isHeldElsewhere(names.lock) ? QuitOutcome::StillRunning
                                                                  : QuitOutcome::Ended;
    // The first copy lets go of the connection as it ends, and then its process
    // ends.
    if (socket.state() != QLocalSocket::UnconnectedState &&
        !socket.waitForDisconnected(msecsLeft(deadline)))
        return QuitOutcome::StillRunning;
    return first->waitForEnd(deadline) ? QuitOutcome::Ended : QuitOutcome::StillRunning;
}

} // namespace tarvik
