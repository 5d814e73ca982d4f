#include "platform/single_instance_native.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tarvik::native_instance {

namespace {

// An absolute path to a folder of this user's that nobody else may enter.
bool isPrivateFolder(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The user's own runtime folder when it is safe; else a private folder under
// the user's cache, made if need be; else nothing. Never a shared folder such
// as /tmp, where another user could place the socket first.
QString privateFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime))
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        return {};
    const QString folder = cache + u"/tarvik"_s;
    const QByteArray native = QFile::encodeName(folder);
    if (QDir().mkpath(folder)) {
        struct stat info {};
        if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid())
            ::chmod(native.constData(), 0700);
    }
    return isPrivateFolder(folder) ? folder : QString();
}

// The lock files this process holds.
QMutex g_heldMutex;
QSet<QString> g_held;

// A lock naming this very process that this process does not hold was left by
// an earlier process that had the same id (ids come round again, in containers
// soon). Such a lock would keep every start out.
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

Names namesFor(const QString& key)
{
    const QString folder = privateFolder();
    if (folder.isEmpty())
        return {};
    // The folder is this user's alone: the key is name enough.
    return {folder + u'/' + key + u".sock"_s, folder + u'/' + key + u".lock"_s};
}

struct Lock::State {
    QLockFile file;
    explicit State(const QString& path) : file(path) {}
};

Lock::Lock(QString name) : _name(std::move(name)) {}

Lock::~Lock()
{
    if (!_state)
        return;
    _state->file.unlock();
    const QMutexLocker locker(&g_heldMutex);
    g_held.remove(_name);
}

Lock::Outcome Lock::take()
{
    auto state = std::make_unique<State>(_name);
    QLockFile& lock = state->file;
    // Only a lock whose process is gone counts as stale, however long the first
    // copy has run.
    lock.setStaleLockTime(0);
    bool locked = lock.tryLock(0);
    if (!locked && lock.error() == QLockFile::LockFailedError &&
        leftByEarlierProcessWithOurId(lock, _name) && lock.removeStaleLockFile())
        locked = lock.tryLock(0);
    if (locked) {
        const QMutexLocker locker(&g_heldMutex);
        g_held.insert(_name);
        _state = std::move(state);
        return Outcome::Taken;
    }
    return lock.error() == QLockFile::LockFailedError ? Outcome::HeldElsewhere
                                                      : Outcome::Unavailable;
}

bool Lock::isHeldElsewhere(const QString& name)
{
    QLockFile lock(name);
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    return lock.error() == QLockFile::LockFailedError && !leftByEarlierProcessWithOurId(lock, name);
}

std::optional<Peer> Peer::of(QLocalSocket& socket)
{
    struct ucred peer {};
    socklen_t size = sizeof(peer);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid())
        return std::nullopt;
    // A handle on the process itself, so that its end is seen even after its id
    // is given out again; without one (an old kernel), the end of the connection
    // has to do.
    return Peer(qintptr(::syscall(SYS_pidfd_open, peer.pid, 0)));
}

Peer::Peer(Peer&& other) noexcept : _handle(std::exchange(other._handle, -1)) {}

Peer::~Peer()
{
    if (_handle >= 0)
        ::close(int(_handle));
}

bool Peer::waitForEnd(const QDeadlineTimer& deadline)
{
    if (_handle < 0)
        return true;
    pollfd process{int(_handle), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&process, 1, msecsLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

} // namespace tarvik::native_instance
