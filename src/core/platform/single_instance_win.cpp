#include "platform/single_instance_native.h"

#include <QLocalSocket>
#include <QMutex>
#include <QSet>

#include <utility>
#include <vector>

#include <windows.h>

#include <sddl.h>

#if defined(_MSC_VER)
#pragma comment(lib, "advapi32")
#endif

using namespace Qt::StringLiterals;

namespace tarvik::native_instance {

namespace {

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// The user a process runs as, as its SID's text; empty when it cannot be told.
QString processUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    QString sid;
    wchar_t* text = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::CloseHandle(token);
    return sid;
}

const QString& ownUser()
{
    static const QString sid = processUser(::GetCurrentProcess());
    return sid;
}

DWORD ownSession()
{
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    return session;
}

// A security descriptor whose access list admits this user alone.
class OwnerOnly {
public:
    OwnerOnly()
    {
        const QString sddl = u"D:P(A;;GA;;;%1)"_s.arg(ownUser());
        if (!ownUser().isEmpty() && ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                                        wide(sddl), SDDL_REVISION_1, &_descriptor, nullptr))
            _attributes.lpSecurityDescriptor = _descriptor;
    }
    ~OwnerOnly()
    {
        if (_descriptor)
            ::LocalFree(_descriptor);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return _descriptor ? &_attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR _descriptor = nullptr;
    SECURITY_ATTRIBUTES _attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// The mutexes this process holds: a mutex is taken again by the thread that
// owns it, so another object of the same process must be told apart by hand.
QMutex g_heldMutex;
QSet<QString> g_held;

} // namespace

Names namesFor(const QString& key)
{
    const QString& user = ownUser();
    if (user.isEmpty())
        return {};
    // Pipe names are seen across the whole machine: the user and the session keep
    // the users' copies apart. The mutex lives in the session's own namespace.
    return {u"%1-%2-%3"_s.arg(key, user).arg(ownSession()), u"Local\\%1-%2"_s.arg(key, user)};
}

struct Lock::State {
    HANDLE mutex = nullptr;
};

Lock::Lock(QString name) : _name(std::move(name)) {}

Lock::~Lock()
{
    if (!_state)
        return;
    ::ReleaseMutex(_state->mutex);
    ::CloseHandle(_state->mutex);
    const QMutexLocker locker(&g_heldMutex);
    g_held.remove(_name);
}

Lock::Outcome Lock::take()
{
    {
        const QMutexLocker locker(&g_heldMutex);
        if (g_held.contains(_name))
            return Outcome::HeldElsewhere;
    }
    OwnerOnly security;
    HANDLE mutex = ::CreateMutexW(security.attributes(), FALSE, wide(_name));
    // Made by someone this user may not open: no copy of this user's can be
    // guarded.
    if (!mutex)
        return Outcome::Unavailable;
    // Ownership is the lock; a mutex whose owner ended without letting go is
    // abandoned and taken over.
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        return Outcome::HeldElsewhere;
    }
    const QMutexLocker locker(&g_heldMutex);
    g_held.insert(_name);
    _state = std::make_unique<State>(State{mutex});
    return Outcome::Taken;
}

bool Lock::isHeldElsewhere(const QString& name)
{
    {
        const QMutexLocker locker(&g_heldMutex);
        if (g_held.contains(name))
            return true;
    }
    HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, wide(name));
    if (!mutex)
        return false;
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    return waited == WAIT_TIMEOUT;
}

std::optional<Peer> Peer::of(QLocalSocket& socket)
{
    const auto pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    ULONG pid = 0;
    DWORD session = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &pid) || !::ProcessIdToSessionId(pid, &session) ||
        session != ownSession())
        return std::nullopt;
    HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return std::nullopt;
    Peer peer(reinterpret_cast<qintptr>(process));
    if (ownUser().isEmpty() || processUser(process) != ownUser())
        return std::nullopt;
    return peer;
}

Peer::Peer(Peer&& other) noexcept : _handle(std::exchange(other._handle, -1)) {}

Peer::~Peer()
{
    if (_handle != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(_handle));
}

bool Peer::waitForEnd(const QDeadlineTimer& deadline)
{
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(_handle), DWORD(msecsLeft(deadline))) ==
           WAIT_OBJECT_0;
}

} // namespace tarvik::native_instance
