#pragma once

#include "platform/preferences.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace tarvik {

// Lets a coroutine of an object that is not a QObject find out, after a wait, whether that
// object still exists. The owner holds a Liveness; the coroutine keeps the watch() it took
// before its first wait and asks gone() after each one.
class Liveness final {
public:
    Liveness() = default;
    Q_DISABLE_COPY_MOVE(Liveness)

    class Watch {
    public:
        bool gone() const { return _flag.expired(); }

    private:
        friend class Liveness;
        explicit Watch(std::weak_ptr<const int> flag) : _flag(std::move(flag)) {}
        std::weak_ptr<const int> _flag;
    };

    Watch watch() const { return Watch(_flag); }

private:
    std::shared_ptr<const int> _flag = std::make_shared<const int>(0);
};

// The signed-in session of this run: the node token and the console's cookie jar, with whether
// anyone is signed in. The one copy in memory is the truth for the running program; the
// preferences store ("token", "auth_cookies") only carries it to the next run. It is loaded
// once at start, written through when a sign-in provisions the node, and cleared at log-out.
class Session final {
public:
    using Cookie = std::pair<QString, QString>;
    using CookieJar = std::vector<Cookie>; // in the order each name first entered

    explicit Session(Preferences& prefs = SystemPreferences::instance());
    ~Session();
    Q_DISABLE_COPY_MOVE(Session)

    // Reads the token and the jar from the store, both reads under way at once. Once loaded,
    // further calls return at once. A store error reaches the caller and leaves the session
    // unloaded, so the next call reads again.
    QCoro::Task<> load();
    bool isLoaded() const { return _loaded; }

    // Signed in: a non-empty token is known.
    bool isSignedIn() const { return !_token.isEmpty(); }
    const QString& token() const { return _token; }
    // Every non-empty token this session has held in this run, the current one included, in the
    // order first held. The agent's output from an earlier sign-in may still carry an earlier
    // one, and it must stay as hidden as the current one.
    const QStringList& tokensHeld() const { return _tokensHeld; }
    // Stores the token, then takes it: when the store refuses, the session keeps what it had.
    QCoro::Task<> setToken(QString token);

    const CookieJar& cookies() const { return _cookies; }
    // Replaces the value of a name already present in its place, else appends it.
    void setCookie(const QString& name, const QString& value);
    void setCookies(CookieJar jar) { _cookies = std::move(jar); }
    // "name=value" pairs joined by "; "; empty for an empty jar.
    QString cookieHeader() const;
    // Writes cookieHeader() under "auth_cookies" and waits for the store.
    QCoro::Task<> saveCookies();

    // Forgets the token and the jar in memory before anything else, so nothing that runs
    // after the log-out began can use them; then removes "auth_cookies" and "token" from the
    // store, one after the other. A refused removal reaches the caller; memory stays cleared.
    QCoro::Task<> clear();

    Preferences& preferences() const { return _prefs; }

private:
    void _take(QString token);

    Preferences& _prefs;
    QString _token;
    QStringList _tokensHeld;
    CookieJar _cookies;
    bool _loaded = false;
    // Bumped by every change of the token, so a load that ends after one does not undo it.
    quint64 _tokenGeneration = 0;
    Liveness _liveness;
};

} // namespace tarvik
