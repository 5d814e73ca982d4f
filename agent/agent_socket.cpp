/*
 * Connects non-blocking TCP sockets under a deadline and later checks whether the peer still holds
 * them, with the Winsock and POSIX differences kept in two sets of helpers of the same names.
 * connectTo starts a connect and leaves the wait to waitOrStop, which asks for a stop between
 * short waitReady calls. stillOpen relies on the non-blocking mode that connectTo set. No socket
 * is remembered here: the caller owns the one it gets and hands it to closeSocket. On Windows
 * initSockets has to run before connectTo.
 */
#include "agent_socket.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#if defined(_WIN32)
// windows.h after winsock2.h, or it brings the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#else
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tarvik_agent {
namespace {

using namespace std::chrono_literals;

// Socket waits are cut into slices so that a stop request never waits for a whole time-out.
constexpr auto kWaitSlice = 50ms;

#if defined(_WIN32)
using Native = SOCKET;

Native native(Socket s)
{
    return static_cast<Native>(s);
}
int lastSocketError()
{
    return WSAGetLastError();
}
bool isInProgress(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
bool isWouldBlock(int error)
{
    return error == WSAEWOULDBLOCK;
}

Native openSocket(const addrinfo* a)
{
    return socket(a->ai_family, a->ai_socktype, a->ai_protocol);
}

bool setNonBlocking(Native s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

// 1 ready, 0 timed out, -1 failed. select() on Windows has no descriptor limit worth minding
// and, unlike WSAPoll on older systems, reports failed connects (in the except set).
int waitReady(Native s, bool forWrite, std::chrono::milliseconds timeout)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us, a 50 ms slice
    // 0 s and 50000 us.
    timeval tv{static_cast<long>(timeout.count() / 1000),
               static_cast<long>((timeout.count() % 1000) * 1000)};
    const int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
    if (n < 0)
        return -1;
    return n == 0 ? 0 : 1;
}
#else
using Native = int;

Native native(Socket s)
{
    return static_cast<Native>(s);
}
int lastSocketError()
{
    return errno;
}
bool isInProgress(int error)
{
    // A connect cut short by a signal carries on in the background, so EINTR is waited out like
    // EINPROGRESS.
    return error == EINPROGRESS || error == EINTR;
}
bool isWouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

Native openSocket(const addrinfo* a)
{
    // Close-on-exec keeps a program started by the host process from inheriting the descriptor and
    // holding the connection open after closeSocket.
    return socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
}

bool setNonBlocking(Native s)
{
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

// 1 ready (or hung up / failed: the next call finds out which), 0 timed out, -1 failed.
int waitReady(Native s, bool forWrite, std::chrono::milliseconds timeout)
{
    pollfd p{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    // A signal counts as an elapsed slice: waitOrStop checks its deadline and goes round again,
    // and stillOpen takes the connection as open until its next call.
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    return n == 0 ? 0 : 1;
}
#endif

std::string errorText(int error)
{
    return std::system_category().message(error);
}

// Returns what waitReady does, but 0 also stands for a stop, so a caller that must tell the two
// apart asks stopRequested itself. A 3000 ms time-out is spent in slices of at most 50 ms; with 20
// ms left, the last slice is 20 ms.
int waitOrStop(Native s, bool forWrite, std::chrono::milliseconds timeout,
               const std::function<bool()>& stopRequested)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!stopRequested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return 0;
        if (const int ready =
                waitReady(s, forWrite, std::min<std::chrono::milliseconds>(left, kWaitSlice));
            ready != 0)
            return ready;
    }
    return 0;
}

} // namespace

void initSockets()
{
#if defined(_WIN32)
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
}

void pinModule([[maybe_unused]] const void* address)
{
#if defined(_WIN32)
    HMODULE self = nullptr;
    // With FROM_ADDRESS the second argument is an address inside the module, not a name, hence the
    // cast.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       static_cast<LPCWSTR>(address), &self);
#endif
    // Elsewhere the library is linked with -z nodelete, which pins it at load time.
}

void closeSocket(Socket s)
{
#if defined(_WIN32)
    closesocket(native(s));
#else
    ::close(native(s));
#endif
}

Socket connectTo(const std::string& host, const std::string& port,
                 std::chrono::milliseconds timeout, const std::function<bool()>& stopRequested,
                 std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0 || !found) {
        error = "cannot resolve " + host + " (" + std::to_string(rc) + ")";
        return kNoSocket;
    }
    Socket result = kNoSocket;
    // Addresses are tried in order, each with the full time-out, so two silent ones can take 6 s
    // at 3000 ms. A failed attempt leaves its text in `error` even if a later one succeeds; only
    // kNoSocket makes it meaningful.
    for (const addrinfo* a = found; a && result == kNoSocket && !stopRequested(); a = a->ai_next) {
        const Native s = openSocket(a);
        // A POSIX -1 widens to all one bits, which equals kNoSocket, as does INVALID_SOCKET.
        if (static_cast<Socket>(s) == kNoSocket) {
            error = errorText(lastSocketError());
            continue;
        }
        int rc = -1;
        if (!setNonBlocking(s)) {
            error = errorText(lastSocketError());
        } else if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
            rc = 0;
        } else if (const int connectError = lastSocketError(); !isInProgress(connectError)) {
            error = errorText(connectError);
        } else if (waitOrStop(s, true, timeout, stopRequested) != 1) {
            error = "timed out";
        } else {
            int soError = 0;
            socklen_t length = sizeof soError;
            // Writable only means the connect has finished; SO_ERROR tells whether it succeeded.
            rc = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
            if (rc != 0) {
                error = errorText(lastSocketError());
            } else if (soError != 0) {
                error = errorText(soError);
                rc = -1;
            }
        }
        if (rc == 0)
            result = static_cast<Socket>(s);
        else
            closeSocket(static_cast<Socket>(s));
    }
    freeaddrinfo(found);
    return result;
}

bool stillOpen(Socket socket, std::string& reason)
{
    const Native s = native(socket);
    // At most 16 reads of 4096 bytes, 64 KiB in all, are dropped per call; the rest waits for the
    // next one.
    char buffer[4096];
    // Bounded, so a server that floods the connection cannot keep the agent in here.
    for (int round = 0; round < 16; ++round) {
        const int ready = waitReady(s, false, 0ms);
        if (ready == 0)
            return true;
        if (ready < 0) {
            reason = errorText(lastSocketError());
            return false;
        }
        const auto n = ::recv(s, buffer, sizeof buffer, 0);
        if (n == 0) {
            reason = "closed by the server";
            return false;
        }
        if (n < 0) {
            const int error = lastSocketError();
            // Readiness can prove false by the time of the read; nothing to read is no sign of a
            // loss.
            if (isWouldBlock(error))
                return true;
            reason = errorText(error);
            return false;
        }
    }
    // Data was still arriving after the last round, so the peer is there.
    return true;
}

} // namespace tarvik_agent
