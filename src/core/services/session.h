#pragma once

#include "platform/liveness.h"
#include "platform/preferences.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

namespace tarvik {

// The signed-in session of this run: the node token and the console's cookie jar, with whether
// anyone is signed in. The one copy in memory is the truth for the running program; the
// credential store only carries it to the next run, under the keys "token" and "auth_cookies",
// which belong to the session alone (a log-out and the installer's clean-up go through it). It is
// loaded once at start, written through when a sign-in provisions the node, and cleared at log-out.
//
// Memory and store agree after every operation, whatever order they are asked in and whether
// the store refuses them: the operations reach the store one after another, in the order they
// were asked for, and each takes its result into memory only once the store holds it.
class Session final {
public:
    using Cookie = std::pair<QString, QString>;
    using CookieJar = std::vector<Cookie>; // in the order each name first entered

    // `prefs` outlives the session.
    explicit Session(Preferences& prefs);
    ~Session();
    Q_DISABLE_COPY_MOVE(Session)

    // Reads the token and the jar from the store, both reads under way at once. Once loaded,
    // further calls return at once. A store error reaches the caller and leaves the session
    // unloaded, so the next call reads again. A stored value that fails its own check is
    // removed and counts as absent: the user signs in again.
    QCoro::Task<> load();
    bool isLoaded() const { return _loaded; }
    // True once after a load found the stored token damaged and dropped it, so the login
    // screen can say why the user has to sign in again.
    bool takeUnreadableNotice() { return std::exchange(_unreadableNotice, false); }

    // Signed in: a non-empty token is known.
    bool isSignedIn() const { return !token().isEmpty(); }
    // Empty while a log-out is under way.
    const QString& token() const;
    // Every non-empty token this session has held in this run, the current one included, in the
    // order first held. The agent's output from an earlier sign-in may still carry an earlier
    // one, and it must stay as hidden as the current one.
    const QStringList& tokensHeld() const { return _tokensHeld; }
    // Stores the token, then takes it: when the store refuses, the session keeps what it had.
    QCoro::Task<> setToken(QString token);

    // Empty while a log-out is under way.
    const CookieJar& cookies() const;
    // Replaces the value of a name already present in its place, else appends it. In memory
    // only, until saveCookies().
    void setCookie(const QString& name, const QString& value);
    // "name=value" pairs joined by "; "; empty for an empty jar.
    QString cookieHeader() const;
    // Writes cookieHeader(), as it is now, under "auth_cookies" and waits for the store.
    QCoro::Task<> saveCookies();
    // Stores the jar with `incoming` set into it (as setCookie() does), then takes it: when the
    // store refuses, the jar stays as it was.
    QCoro::Task<> storeCookies(CookieJar incoming);

    // Signs out: removes "auth_cookies", then "token". From the moment it is asked, the token
    // and the jar read as empty, so nothing that runs after the log-out began can use them.
    // Either both are gone from memory and store, or a refusal reaches the caller and the
    // session is as the store still holds it (as before, if the store allows).
    QCoro::Task<> clear();

    Preferences& preferences() const { return _prefs; }

    // The system's credential store as the program keeps its session there: entries under the
    // program's own name, a value split over several entries only on Windows, where one entry
    // cannot hold a cookie jar (elsewhere one entry holds any value; split values are read on
    // every system). The root makes one and hands it to the session and the proxy credentials;
    // tests name a service of their own.
    static std::unique_ptr<Preferences>
    openSystemStore(const QString& service = QStringLiteral("Tarvik"));

private:
    struct Turns;
    class Turn;
    class TurnRequest;
    TurnRequest _nextTurn();
    void _take(QString token);
    QCoro::Task<std::optional<QString>> _readOrDrop(QString key, bool& dropped);

    Preferences& _prefs;
    QString _token;
    QStringList _tokensHeld;
    CookieJar _cookies;
    bool _loaded = false;
    bool _unreadableNotice = false;
    // Log-outs asked for and not yet ended.
    int _clearing = 0;
    std::shared_ptr<Turns> _turns;
    Liveness _liveness;
};

} // namespace tarvik
