/*
 * Runs an HTTP proxy on loopback for tests, and points the system's proxy setting at an address
 * for as long as an object lives. An acceptor thread takes connections and hands each to a worker
 * thread, which parses requests, logs them, checks credentials, and then tunnels, forwards or
 * refuses them. Host names registered through resolve() lead to the same port on loopback, so no
 * real name lookup takes place. The workers and the test's calls share one mutex-guarded state,
 * which has to outlive every worker. The setting is kept in the registry on Windows and in
 * environment variables elsewhere.
 */
#include "support/test_proxy.h"

#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <optional>
#include <thread>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace tarvik::test {

// The mutex guards hosts, expectedAuthorization, realm, seen and workers. stopping is atomic
// because workers poll it without the lock. port and server are set before the acceptor thread
// starts and don't change afterwards, so they are read unlocked. The acceptor and the workers hold
// plain pointers to this struct, so they must all have ended before it is destroyed.
struct TestProxy::State {
    mutable QMutex mutex;
    QSet<QString> hosts;
    QByteArray expectedAuthorization; // the whole header value; empty: nothing demanded
    QByteArray realm;
    std::vector<Seen> seen;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping = false;
    quint16 port = 0;

    // The acceptor lives on its own thread with an event loop; every connection is then served
    // by blocking reads and writes on a thread of its own, so a slow one holds up no other.
    QThread acceptorThread;
    QTcpServer* server = nullptr;

    void serve(qintptr descriptor);
};

namespace {

// Hands over the raw descriptor instead of letting QTcpServer build a socket here: a socket
// belongs to the thread that creates it, and the worker is the one that will use it.
class Acceptor final : public QTcpServer {
public:
    explicit Acceptor(TestProxy::State* state) : _state(state) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TestProxy::State* _state;
};

// Reads more of `socket` into `buffer`; false once the peer hung up or the proxy is stopping.
bool readMore(QTcpSocket& socket, QByteArray& buffer, const std::atomic<bool>& stopping)
{
    // Waits in 50 ms slices so that a stop is noticed soon even on a silent connection. Bytes
    // already received are returned before the state is looked at, so data sent just before a
    // hang-up is not lost.
    while (!stopping) {
        if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(50)) {
            buffer += socket.readAll();
            return true;
        }
        // A failed wait may be just a timeout; only a socket no longer connected ends the reading.
        if (socket.state() != QAbstractSocket::ConnectedState)
            return false;
    }
    return false;
}

void writeAll(QTcpSocket& socket, const QByteArray& data)
{
    // write() only queues the bytes. Worker threads run no event loop, so the waits below are what
    // push them out; one that makes no progress for 5 seconds ends the attempt with the rest
    // unsent.
    socket.write(data);
    while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState) {
        if (!socket.waitForBytesWritten(5000))
            break;
    }
}

// extraHeaders must be empty or whole lines, each ending in CR LF, since it is joined in as it is.
// close only adds the header; hanging up is left to the caller.
QByteArray plainReply(int status, const QByteArray& reason, const QByteArray& extraHeaders,
                      const QByteArray& body, bool close)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extraHeaders +
           "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n" + body;
}

// Opens the tunnel a CONNECT asked for, to `port` on loopback, and passes bytes both ways until
// one side hangs up. `early` came from the client after its request.
void relay(QTcpSocket& client, quint16 port, const QByteArray& early,
           const std::atomic<bool>& stopping)
{
    QTcpSocket upstream;
    upstream.connectToHost(QHostAddress::LocalHost, port);
    if (!upstream.waitForConnected(5000)) {
        writeAll(client, plainReply(502, "Bad Gateway", {}, "<html>no answer</html>", true));
        return;
    }
    writeAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    // These bytes were read together with the CONNECT request and will not show up on the socket
    // again, so they go first.
    if (!early.isEmpty())
        writeAll(upstream, early);
    while (!stopping && client.state() == QAbstractSocket::ConnectedState &&
           upstream.state() == QAbstractSocket::ConnectedState) {
        // One thread serves both directions by turns, waiting at most 10 ms for each, so a quiet
        // side delays the other only briefly.
        for (auto [from, to] : {std::pair{&client, &upstream}, std::pair{&upstream, &client}}) {
            if (from->bytesAvailable() > 0 || from->waitForReadyRead(10))
                writeAll(*to, from->readAll());
        }
    }
    // The loop ends as soon as either side disconnects, perhaps with bytes received but not yet
    // passed on; these go out before both sockets close.
    writeAll(client, upstream.readAll());
    writeAll(upstream, client.readAll());
    client.disconnectFromHost();
    upstream.disconnectFromHost();
}

} // namespace

void Acceptor::incomingConnection(qintptr descriptor)
{
    // None comes once the destructor has closed the server; the ones before are joined there.
    QMutexLocker lock(&_state->mutex);
    // The lock keeps the list consistent with the destructor, which takes it over under the same
    // mutex.
    _state->workers.emplace_back([state = _state, descriptor] { state->serve(descriptor); });
}

// Serves one connection from start to end. The loop comes round again only after a 407; a tunnel,
// a forwarded request or an error reply ends the connection, and returning destroys the socket.
void TestProxy::State::serve(qintptr descriptor)
{
    QTcpSocket client;
    if (!client.setSocketDescriptor(descriptor))
        return;
    QByteArray buffer;
    while (!stopping) {
        qsizetype headEnd;
        // The buffer is searched before anything is read, because it may already hold the next
        // request from an earlier read.
        while ((headEnd = buffer.indexOf("\r\n\r\n")) < 0) {
            if (!readMore(client, buffer, stopping))
                return;
        }
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        buffer.remove(0, headEnd + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // A request line needs method, target and version; with anything else the connection is
        // dropped without a reply.
        if (requestLine.size() != 3)
            return;
        QList<std::pair<QByteArray, QByteArray>> headers;
        qsizetype contentLength = 0;
        QByteArray authorization;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            const QByteArray lower = name.toLower();
            if (lower == "content-length")
                contentLength = value.toLongLong();
            // Kept for the check below, while the prefix test that follows keeps the header itself
            // from reaching the target server.
            if (lower == "proxy-authorization")
                authorization = value;
            // What belongs to this hop stays here.
            if (lower.startsWith("proxy-") || lower == "connection" || lower == "keep-alive")
                continue;
            headers.emplace_back(name, value);
        }
        // The body is taken off the buffer even if the request is then refused; otherwise its
        // bytes would be parsed as the next request after a 407.
        while (buffer.size() < contentLength) {
            if (!readMore(client, buffer, stopping))
                return;
        }
        const QByteArray body = buffer.left(contentLength);
        buffer.remove(0, contentLength);

        // A tunnel names only "host:port".
        const bool tunnel = requestLine[0] == "CONNECT";
        // The made-up scheme lets QUrl split the pair: "a.test:8443" gives host a.test and port
        // 8443. Other requests to a proxy carry a full URL, which parses as it stands.
        const QUrl target = tunnel ? QUrl(u"tunnel://"_s + QString::fromLatin1(requestLine[1]))
                                   : QUrl(QString::fromLatin1(requestLine[1]));
        Seen seen{.method = requestLine[0],
                  .host = target.host(),
                  .hadCredentials = !authorization.isEmpty(),
                  .admitted = false};
        QByteArray expected;
        QByteArray realm;
        bool known = false;
        {
            // Settings are copied out under the lock, so that no network wait happens while
            // holding it. The request is logged here, before any reply, so refused ones and those
            // for unknown hosts are recorded too.
            QMutexLocker lock(&mutex);
            expected = expectedAuthorization;
            known = hosts.contains(target.host().toLower());
            // The whole header value is compared byte for byte, scheme word included.
            seen.admitted = expected.isEmpty() || authorization == expected;
            this->seen.push_back(seen);
            realm = this->realm;
            // Escapes the realm for a quoted string. Backslashes go first; the other way round,
            // those added before quotes would be doubled.
            realm.replace('\\', "\\\\").replace('"', "\\\"");
        }
        if (!seen.admitted) {
            // A proxy keeps the connection open after a challenge, so the client answers on it.
            writeAll(client, plainReply(407, "Proxy Authentication Required",
                                        "Proxy-Authenticate: Basic realm=\"" + realm + "\"\r\n",
                                        "<html>credentials wanted</html>", false));
            continue;
        }
        // The name only has to be registered; the port comes from the request, 443 if it names
        // none, and is used on loopback.
        if (tunnel && known) {
            relay(client, quint16(target.port(443)), buffer, stopping);
            return;
        }
        if (!known || target.scheme() != u"http"_s) {
            writeAll(client, plainReply(502, "Bad Gateway", {}, "<html>unknown host</html>", true));
            client.waitForDisconnected(1000);
            return;
        }

        QTcpSocket upstream;
        upstream.connectToHost(QHostAddress::LocalHost, quint16(target.port(80)));
        if (!upstream.waitForConnected(5000)) {
            writeAll(client, plainReply(502, "Bad Gateway", {}, "<html>no answer</html>", true));
            return;
        }
        QByteArray forwarded = requestLine[0] + ' ' +
                               target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                               " HTTP/1.1\r\n";
        if (!forwarded.contains(" /"))
            forwarded.replace(requestLine[0] + ' ', requestLine[0] + " /");
        for (const auto& [name, value] : headers)
            forwarded += name + ": " + value + "\r\n";
        // The client's own Connection header was dropped above. Asking for a close makes the end
        // of the connection mark the end of the reply, so the loop below needs no parsing of it.
        forwarded += "Connection: close\r\n\r\n" + body;
        writeAll(upstream, forwarded);
        // The server closes after its reply; everything it sends goes back as it came, and the
        // client's connection closes with it.
        for (;;) {
            if (upstream.bytesAvailable() > 0 || upstream.waitForReadyRead(50)) {
                writeAll(client, upstream.readAll());
                continue;
            }
            if (upstream.state() != QAbstractSocket::ConnectedState || stopping)
                break;
        }
        writeAll(client, upstream.readAll());
        client.disconnectFromHost();
        // Closing needs time to finish, and without an event loop only this wait gives it. Waiting
        // on a socket already unconnected is not allowed, hence the check.
        if (client.state() != QAbstractSocket::UnconnectedState)
            client.waitForDisconnected(1000);
        return;
    }
}

TestProxy::TestProxy() : _state(std::make_shared<State>())
{
    State& state = *_state;
    // Has no parent, because an object with a parent cannot be moved to another thread;
    // deleteLater on the thread's finish frees it.
    auto* server = new Acceptor(&state);
    if (!server->listen(QHostAddress::LocalHost))
        qFatal("the test proxy cannot listen");
    // Port 0 was left to the system to fill in, so the number is known only after listen().
    state.port = server->serverPort();
    state.server = server;
    server->moveToThread(&state.acceptorThread);
    QObject::connect(&state.acceptorThread, &QThread::finished, server, &QObject::deleteLater);
    state.acceptorThread.start();
}

TestProxy::~TestProxy()
{
    State& state = *_state;
    {
        QMutexLocker lock(&state.mutex);
        state.stopping = true;
    }
    // The server must be closed on the thread it lives in. Blocking until that is done means no
    // incomingConnection() is still running and none will follow, so the worker list is final.
    QMetaObject::invokeMethod(state.server, &QTcpServer::close, Qt::BlockingQueuedConnection);
    state.acceptorThread.quit();
    state.acceptorThread.wait();
    std::vector<std::thread> workers;
    {
        // The list is taken out under the lock but joined without it: a worker may still need the
        // mutex to log its request, and joining while holding it would deadlock.
        QMutexLocker lock(&state.mutex);
        workers.swap(state.workers);
    }
    for (std::thread& worker : workers)
        worker.join();
}

quint16 TestProxy::port() const
{
    return _state->port;
}

QString TestProxy::address() const
{
    return u"127.0.0.1:%1"_s.arg(_state->port);
}

// Stored in lower case, as serve() looks names up that way.
void TestProxy::resolve(const QString& host)
{
    QMutexLocker lock(&_state->mutex);
    _state->hosts.insert(host.toLower());
}

// An empty user turns the demand off. User "u" with password "p" expects "Basic dTpw", the Base64
// of "u:p".
void TestProxy::requireBasic(const QString& user, const QString& password, const QString& realm)
{
    QMutexLocker lock(&_state->mutex);
    _state->expectedAuthorization =
        user.isEmpty() ? QByteArray() : "Basic " + (user + u':' + password).toUtf8().toBase64();
    _state->realm = realm.toUtf8();
}

// Returns a copy, so the caller can go through it while workers add more.
std::vector<TestProxy::Seen> TestProxy::requests() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->seen;
}

int TestProxy::admittedCount() const
{
    int count = 0;
    for (const Seen& seen : requests())
        count += seen.admitted ? 1 : 0;
    return count;
}

int TestProxy::refusedCount() const
{
    const auto all = requests();
    return int(all.size()) - admittedCount();
}

void TestProxy::clearRequests()
{
    QMutexLocker lock(&_state->mutex);
    _state->seen.clear();
}

// ---- The system's proxy setting ----

#if defined(Q_OS_WIN)

namespace {

const wchar_t* const kInternetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const kConnections =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// A value's type and raw bytes, kept together so that it can be written back just as it was read.
struct RegValue {
    DWORD type = REG_NONE;
    QByteArray data;
};

// Asks for the size first, then reads into a buffer of that size. nullopt stands for a value that
// is absent or cannot be read.
std::optional<RegValue> readValue(const wchar_t* path, const wchar_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    RegValue value;
    DWORD size = 0;
    std::optional<RegValue> result;
    if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        if (RegQueryValueExW(key, name, nullptr, &value.type,
                             reinterpret_cast<BYTE*>(value.data.data()), &size) == ERROR_SUCCESS)
            result = value;
    }
    RegCloseKey(key);
    return result;
}

// nullopt deletes the value, which is how one that was absent before is restored. A failed
// deletion is ignored, as the value may not exist.
void writeValue(const wchar_t* path, const wchar_t* name, const std::optional<RegValue>& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        qFatal("cannot open the Internet Settings key");
    LSTATUS status;
    if (value)
        status = RegSetValueExW(key, name, 0, value->type,
                                reinterpret_cast<const BYTE*>(value->data.constData()),
                                DWORD(value->data.size()));
    else
        status = RegDeleteValueW(key, name);
    RegCloseKey(key);
    if (value && status != ERROR_SUCCESS)
        qFatal("cannot write the Internet Settings");
}

RegValue dword(DWORD number)
{
    return {REG_DWORD, QByteArray(reinterpret_cast<const char*>(&number), sizeof number)};
}

// The size counts the terminating null, as REG_SZ expects: "ab" takes 6 bytes.
RegValue string(const QString& text)
{
    const QByteArray wide(reinterpret_cast<const char*>(text.utf16()),
                          (text.size() + 1) * qsizetype(sizeof(char16_t)));
    return {REG_SZ, wide};
}

} // namespace

// What the Windows proxy settings write for "use a proxy server": the Connections key's
// DefaultConnectionSettings (which WinHTTP, and so Qt, reads) beside the older ProxyEnable,
// ProxyServer and ProxyOverride values. Its layout: a version (0x46), a change counter, flags
// (1 direct, 2 proxy), then the proxy list, the bypass list and the configuration script's
// address, each a 32-bit length and that many single-byte characters, then reserved bytes.
RegValue connectionSettings(const QString& proxy, const QString& bypass)
{
    QByteArray blob;
    const auto put = [&blob](quint32 number) {
        blob.append(reinterpret_cast<const char*>(&number), sizeof number);
    };
    const auto putText = [&](const QString& text) {
        const QByteArray bytes = text.toLatin1();
        put(quint32(bytes.size()));
        blob.append(bytes);
    };
    put(0x46);
    put(1);
    put(0x1 | 0x2);
    putText(proxy);
    putText(bypass);
    putText(QString());
    blob.append(QByteArray(32, '\0'));
    return {REG_BINARY, blob};
}

struct SystemProxySetting::Saved {
    std::optional<RegValue> enable, server, override_, connection;
    QByteArray httpProxy, noProxy;
};

// Everything is read before anything is written, so the destructor has the earlier values. The
// registry outlasts the process, so only the destructor undoes the change. Objects that overlap
// must end in reverse order, or the later one brings back the earlier one's address.
SystemProxySetting::SystemProxySetting(const QString& address) : _saved(std::make_unique<Saved>())
{
    _saved->enable = readValue(kInternetSettings, L"ProxyEnable");
    _saved->server = readValue(kInternetSettings, L"ProxyServer");
    _saved->override_ = readValue(kInternetSettings, L"ProxyOverride");
    _saved->connection = readValue(kConnections, L"DefaultConnectionSettings");
    _saved->httpProxy = qgetenv("http_proxy");
    _saved->noProxy = qgetenv("no_proxy");
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
    writeValue(kInternetSettings, L"ProxyEnable", dword(1));
    writeValue(kInternetSettings, L"ProxyServer", string(address));
    writeValue(kInternetSettings, L"ProxyOverride", string(u"<local>"_s));
    writeValue(kConnections, L"DefaultConnectionSettings",
               connectionSettings(address, u"<local>"_s));
}

SystemProxySetting::~SystemProxySetting()
{
    writeValue(kInternetSettings, L"ProxyEnable", _saved->enable);
    writeValue(kInternetSettings, L"ProxyServer", _saved->server);
    writeValue(kInternetSettings, L"ProxyOverride", _saved->override_);
    writeValue(kConnections, L"DefaultConnectionSettings", _saved->connection);
    if (!_saved->httpProxy.isEmpty())
        qputenv("http_proxy", _saved->httpProxy);
    if (!_saved->noProxy.isEmpty())
        qputenv("no_proxy", _saved->noProxy);
}

#else

// nullopt means the variable was not set, which is kept apart from set but empty.
struct SystemProxySetting::Saved {
    std::optional<QByteArray> httpProxy, noProxy, noProxyUpper;
};

namespace {

// Reads a variable and removes it in one step; restore() is its counterpart.
std::optional<QByteArray> take(const char* name)
{
    std::optional<QByteArray> value;
    if (qEnvironmentVariableIsSet(name))
        value = qgetenv(name);
    qunsetenv(name);
    return value;
}

void restore(const char* name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace

// Both spellings of the bypass variable are removed, so that an exception list from outside cannot
// steer requests past the proxy. address is "host:port" without a scheme, which is added here. The
// change holds for this process and for children that inherit its environment.
SystemProxySetting::SystemProxySetting(const QString& address) : _saved(std::make_unique<Saved>())
{
    _saved->httpProxy = take("http_proxy");
    _saved->noProxy = take("no_proxy");
    _saved->noProxyUpper = take("NO_PROXY");
    qputenv("http_proxy", "http://" + address.toLatin1());
}

SystemProxySetting::~SystemProxySetting()
{
    restore("http_proxy", _saved->httpProxy);
    restore("no_proxy", _saved->noProxy);
    restore("NO_PROXY", _saved->noProxyUpper);
}

#endif

} // namespace tarvik::test
