#include "services/session.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <coroutine>
#include <deque>
#include <exception>
#include <optional>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

const QString kTokenKey = u"token"_s;
const QString kCookiesKey = u"auth_cookies"_s;

QString headerOf(const Session::CookieJar& jar)
{
    QString header;
    for (const auto& [name, value] : jar) {
        if (!header.isEmpty())
            header += u"; "_s;
        header += name + u'=' + value;
    }
    return header;
}

// Replaces the value of a name already present in its place, else appends it.
void setIn(Session::CookieJar& jar, const QString& name, const QString& value)
{
    for (Session::Cookie& entry : jar) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    jar.emplace_back(name, value);
}

} // namespace

// Who holds the store now, and who waits for it, oldest first. Shared with the waiting
// operations, so the last of them can hand on even after the session is gone.
struct Session::Turns {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiting;
};

// One operation's hold on the store; handed to the next in line when it goes.
class Session::Turn {
public:
    explicit Turn(std::shared_ptr<Turns> turns) : _turns(std::move(turns)) {}
    Turn(Turn&& other) noexcept = default;
    Turn& operator=(Turn&&) = delete;
    Q_DISABLE_COPY(Turn)

    ~Turn()
    {
        if (!_turns)
            return;
        if (_turns->waiting.empty()) {
            _turns->busy = false;
            return;
        }
        const std::coroutine_handle<> next = _turns->waiting.front();
        _turns->waiting.pop_front();
        // The next one runs from the event loop, not from inside the one that is ending.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<Turns> _turns;
};

class Session::TurnRequest {
public:
    explicit TurnRequest(std::shared_ptr<Turns> turns) : _turns(std::move(turns)) {}

    bool await_ready()
    {
        if (_turns->busy)
            return false;
        _turns->busy = true;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) { _turns->waiting.push_back(waiter); }
    Turn await_resume() { return Turn(_turns); }

private:
    std::shared_ptr<Turns> _turns;
};

Session::Session(Preferences& prefs) : _prefs(prefs), _turns(std::make_shared<Turns>()) {}

Session::~Session() = default;

std::unique_ptr<Preferences> Session::openSystemStore(const QString& service)
{
#if defined(Q_OS_WIN)
    constexpr qsizetype pieceBytes = SystemPreferences::credentialPieceBytes;
#else
    constexpr qsizetype pieceBytes = 0;
#endif
    return std::make_unique<SystemPreferences>(service, pieceBytes);
}

Session::TurnRequest Session::_nextTurn()
{
    return TurnRequest(_turns);
}

const QString& Session::token() const
{
    static const QString none;
    return _clearing > 0 ? none : _token;
}

const Session::CookieJar& Session::cookies() const
{
    static const CookieJar none;
    return _clearing > 0 ? none : _cookies;
}

// A value that fails its own check is no one's: it is removed, so it cannot lock the user out,
// and counts as never stored. When even the removal is refused, it still counts as absent: the
// next start meets it again and tries again.
QCoro::Task<std::optional<QString>> Session::_readOrDrop(QString key, bool& dropped)
{
    Preferences& prefs = _prefs;
    try {
        co_return co_await prefs.read(key);
    } catch (const DamagedValueError&) {
    }
    dropped = true;
    try {
        co_await prefs.remove(key);
    } catch (const PreferencesError&) {
    }
    co_return std::nullopt;
}

QCoro::Task<> Session::load()
{
    if (_loaded)
        co_return;
    const Liveness::Watch watch = _liveness.watch();
    const Turn turn = co_await _nextTurn();
    if (watch.gone() || _loaded)
        co_return;

    // Both reads are under way before either is waited for: each is a round trip to the
    // credential store, and start-up waits for both.
    bool tokenDropped = false;
    bool cookiesDropped = false;
    QCoro::Task<std::optional<QString>> tokenRead = _readOrDrop(kTokenKey, tokenDropped);
    QCoro::Task<std::optional<QString>> cookiesRead = _readOrDrop(kCookiesKey, cookiesDropped);
    std::optional<QString> token;
    std::optional<QString> cookies;
    std::exception_ptr failure;
    try {
        token = co_await tokenRead;
    } catch (...) {
        failure = std::current_exception();
    }
    // The frame owns both reads, so it waits for the second whatever became of the first.
    try {
        cookies = co_await cookiesRead;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    if (watch.gone())
        co_return;
    if (failure)
        std::rethrow_exception(failure);

    _take(token.value_or(QString()));
    if (cookies && !cookies->isEmpty()) {
        for (const QString& piece : cookies->split(u"; "_s)) {
            const qsizetype eq = piece.indexOf(u'=');
            if (eq < 0)
                continue;
            setCookie(piece.left(eq), piece.mid(eq + 1));
        }
    }
    _unreadableNotice = _unreadableNotice || tokenDropped;
    _loaded = true;
}

QCoro::Task<> Session::setToken(QString token)
{
    const Liveness::Watch watch = _liveness.watch();
    const Turn turn = co_await _nextTurn();
    if (watch.gone())
        co_return;
    co_await _prefs.write(kTokenKey, token);
    if (watch.gone())
        co_return;
    _take(std::move(token));
}

void Session::_take(QString token)
{
    if (!token.isEmpty() && !_tokensHeld.contains(token))
        _tokensHeld.append(token);
    _token = std::move(token);
}

void Session::setCookie(const QString& name, const QString& value)
{
    setIn(_cookies, name, value);
}

QString Session::cookieHeader() const
{
    return headerOf(cookies());
}

QCoro::Task<> Session::saveCookies()
{
    // The text is taken now: the store writes what the jar held when the save was asked for.
    QString header = cookieHeader();
    const Liveness::Watch watch = _liveness.watch();
    Preferences& prefs = _prefs;
    const Turn turn = co_await _nextTurn();
    if (watch.gone())
        co_return;
    co_await prefs.write(kCookiesKey, std::move(header));
}

QCoro::Task<> Session::storeCookies(CookieJar incoming)
{
    const Liveness::Watch watch = _liveness.watch();
    const Turn turn = co_await _nextTurn();
    if (watch.gone())
        co_return;
    // Merged into the jar as it is now that the store is this operation's: whatever was asked
    // before has been taken.
    CookieJar jar = _cookies;
    for (const auto& [name, value] : incoming)
        setIn(jar, name, value);
    co_await _prefs.write(kCookiesKey, headerOf(jar));
    if (watch.gone())
        co_return;
    _cookies = std::move(jar);
}

QCoro::Task<> Session::clear()
{
    ++_clearing;
    const Liveness::Watch watch = _liveness.watch();
    Preferences& prefs = _prefs;
    const Turn turn = co_await _nextTurn();
    if (watch.gone())
        co_return;
    const QString jar = headerOf(_cookies);

    std::exception_ptr failure;
    bool cookiesRemoved = false;
    try {
        co_await prefs.remove(kCookiesKey);
        cookiesRemoved = true;
        co_await prefs.remove(kTokenKey);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (watch.gone())
        co_return;
    if (failure && cookiesRemoved && !jar.isEmpty()) {
        // The token stays, so the jar goes back beside it: the log-out then changed nothing.
        // Where the store refuses that too, memory follows the store.
        try {
            co_await prefs.write(kCookiesKey, jar);
        } catch (const std::exception&) {
            if (!watch.gone())
                _cookies.clear();
        }
        if (watch.gone())
            co_return;
    }
    --_clearing;
    if (failure)
        std::rethrow_exception(failure);
    _token.clear();
    _cookies.clear();
}

} // namespace tarvik
