#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// An HTTP proxy on 127.0.0.1 for tests, running on threads of its own. It knows host names that
// nothing else resolves and forwards requests for them to the same port on loopback, so a client
// that is given such a name can reach the server behind it only through this proxy (Qt never
// sends loopback traffic through a proxy). Told to, it demands Basic credentials and answers
// 407 to every request without the right ones.
//
//   TestProxy proxy;
//   proxy.resolve("console.tarvik.test");
//   proxy.requireBasic("ann", "secret", "Office");
//   ... point the system's proxy setting at proxy.address() (SystemProxySetting) ...
//
// https comes as a CONNECT for such a host, which opens a tunnel to the same port on loopback
// once the credentials are right. All members may be called from the test's thread while
// requests are being served.
namespace tarvik::test {

class TestProxy final {
public:
    // Listening when the constructor returns.
    TestProxy();
    // Stops listening, hangs up on every connection and waits for its threads.
    ~TestProxy();
    Q_DISABLE_COPY_MOVE(TestProxy)

    quint16 port() const;
    QString address() const; // "127.0.0.1:<port>"

    // Requests for `host` (any port) go to that port on 127.0.0.1; a host it does not know gets
    // 502.
    void resolve(const QString& host);
    // From now on only requests with these Basic credentials pass; the others get 407 with a
    // challenge naming `realm`. An empty user lets every request pass.
    void requireBasic(const QString& user, const QString& password, const QString& realm);

    struct Seen {
        QByteArray method{};
        QString host{};              // the host of the request's target
        bool hadCredentials = false; // it carried a Proxy-Authorization header
        bool admitted = false;       // forwarded (not answered 407)
    };
    // Every request received so far, in arrival order.
    std::vector<Seen> requests() const;
    int admittedCount() const;
    int refusedCount() const;
    void clearRequests();

    struct State; // the proxy's threads and what they share

private:
    std::shared_ptr<State> _state;
};

// Points the operating system's proxy setting for this process at `address` ("host:port") while
// it lives: on Linux the http_proxy variable (no_proxy cleared), on Windows the user's Internet
// Settings in the registry (with http_proxy unset, since Wine's HTTP stack reads it too). Qt
// reads the Windows setting once per process: set it before the first request and keep it.
class SystemProxySetting final {
public:
    explicit SystemProxySetting(const QString& address);
    ~SystemProxySetting();
    Q_DISABLE_COPY_MOVE(SystemProxySetting)

private:
    struct Saved;
    std::unique_ptr<Saved> _saved;
};

} // namespace tarvik::test
