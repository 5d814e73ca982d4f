#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;

namespace tarvik {

class Preferences;

// What the user gives for a proxy that wants credentials.
struct ProxyCredentials {
    QString user;
    QString password;
    bool remember = false; // keep them in the credential store once the proxy takes them
};

// What the user is asked about.
struct ProxyCredentialsQuestion {
    QString proxy; // "host:port", never with credentials
    QString realm; // the proxy's own name for what it protects; may be empty
    QString error; // why the question comes again; empty the first time
};

// Asks the user for a proxy's credentials, without waiting on the spot: the answer comes later
// on the event loop, nullopt when the user declines.
class ProxyCredentialsProvider {
public:
    virtual ~ProxyCredentialsProvider() = default;
    virtual QCoro::Task<std::optional<ProxyCredentials>> ask(ProxyCredentialsQuestion question) = 0;
};

// What a 407 reply's Proxy-Authenticate header offers.
struct ProxyChallenge {
    QString realm;            // of the first challenge that names one
    bool systemLogin = false; // NTLM or Negotiate: answered with the logged-on user's own login
};
ProxyChallenge parseProxyChallenge(const QByteArray& proxyAuthenticate);

// Qt's network code warns now and then with a key of its credential cache that holds a proxy's
// user name ("auth:proxy-http://user@host:port"). Puts a message handler in front of the one in
// place that writes "***" for such a user name before passing the message on. Once per process.
void hideProxyUsersInQtMessages();

// "host:port" of the proxy through which `nam` reaches `url`, empty for a direct connection.
// Never carries the user name or password that a proxy setting may hold.
QString proxyAddressFor(const QNetworkAccessManager& nam, const QUrl& url);

// The proxy credentials of this machine, for one HTTP client: those the user gave in this run,
// and those remembered in the credential store (one entry per proxy address, kept at log-out).
//
// Qt asks for proxy credentials synchronously, inside its network code, where no question can
// be put to the user. So a challenge is answered there only with credentials already known;
// otherwise the request fails with the proxy's 407, and send() comes here to find some (from
// the store, or from the user when the user started the request) and sends it again. Requests
// that meet the same proxy while a question is open wait for that one answer.
class ProxyAuth final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProxyAuth)

public:
    // Answers nam's proxy challenges while it lives. `store` keeps the remembered credentials;
    // `provider` asks the user (none: nobody is asked). Both outlive this object.
    ProxyAuth(QNetworkAccessManager& nam, Preferences& store,
              ProxyCredentialsProvider* provider = nullptr, QObject* parent = nullptr);
    ~ProxyAuth() override;

    // The one attached to `nam`, if any.
    static ProxyAuth* of(const QNetworkAccessManager& nam);

    // The key of a proxy's remembered credentials in the preferences store.
    static QString storeKey(const QString& proxy);

    // "host:port" of the proxy through which this client reaches `url`, empty when direct.
    QString proxyFor(const QUrl& url) const;

    // A request is about to go to `proxy`: which credentials it goes with (a number that
    // changes whenever they do). From now on Qt is given them once more; a proxy that
    // challenges again after that has refused them.
    quint64 sending(const QString& proxy);

    enum class Outcome {
        Retry,       // there are credentials the request was not sent with: send it again
        Declined,    // none to be had (nobody asked, or the user cancelled)
        SystemLogin, // the system answers this proxy itself and was refused; nobody is asked
    };
    // For a request sent with sending(proxy) == `sentWith` that the proxy refused with
    // `challenge`. Only a request the user started may ask the user.
    QCoro::Task<Outcome> obtain(QString proxy, ProxyChallenge challenge, quint64 sentWith,
                                bool userStarted);
    // A request sent with `sentWith` got through: credentials the user asked to remember are
    // written to the store now that they are known to work.
    void accepted(const QString& proxy, quint64 sentWith);

    // Whether credentials are remembered for `proxy`. Throws PreferencesError.
    QCoro::Task<bool> isRemembered(QString proxy);
    // Removes the remembered credentials of `proxy` and stops offering them to the proxy. Qt's
    // own cache of credentials a proxy took is left alone (clearing it stops the client's
    // network thread under requests in flight), so this run's connections may still log in
    // with them until the program ends. Throws PreferencesError.
    QCoro::Task<> forget(QString proxy);

    // Keeps `credentials` in `store` as the remembered ones of `proxy`. The address is recorded
    // in the store first, since the store cannot list its entries: forgetAllRemembered() finds
    // every proxy through that record. Throws PreferencesError.
    static QCoro::Task<> storeRemembered(Preferences& store, QString proxy,
                                         ProxyCredentials credentials);
    // Removes the remembered credentials of every proxy recorded in `store`, and the record, as
    // the removal of the program from this computer does. Returns how many proxies were
    // recorded. Every one is tried; when the store refuses any, those stay recorded for the next
    // try and the first refusal is thrown (PreferencesError).
    static QCoro::Task<int> forgetAllRemembered(Preferences& store);

signals:
    // Credentials the user asked to keep could not be stored; `failure` says why.
    void rememberFailed(const std::exception_ptr& failure);

private:
    struct Entry;
    struct PendingAnswer;

    void _answerChallenge(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    QCoro::Task<> _ask(QString proxy, ProxyCredentialsQuestion question,
                       std::shared_ptr<PendingAnswer> pending);
    QCoro::Task<> _remember(QString proxy, ProxyCredentials credentials);

    QNetworkAccessManager& _nam;
    Preferences& _store;
    ProxyCredentialsProvider* _provider;
    QHash<QString, std::shared_ptr<Entry>> _entries;
};

} // namespace tarvik
