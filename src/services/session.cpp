#include "services/session.h"

#include <exception>
#include <optional>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

const QString kTokenKey = u"token"_s;
const QString kCookiesKey = u"auth_cookies"_s;

} // namespace

Session::Session(Preferences& prefs) : _prefs(prefs) {}

Session::~Session() = default;

QCoro::Task<> Session::load()
{
    if (_loaded)
        co_return;
    const Liveness::Watch watch = _liveness.watch();
    const quint64 generation = _tokenGeneration;

    // Both reads are under way before either is waited for: each is a round trip to the
    // credential store, and start-up waits for both.
    QCoro::Task<std::optional<QString>> tokenRead = _prefs.read(kTokenKey);
    QCoro::Task<std::optional<QString>> cookiesRead = _prefs.read(kCookiesKey);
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

    // A sign-in or log-out that ended during the load knows better than the store did.
    if (generation == _tokenGeneration)
        _take(token.value_or(QString()));
    if (cookies && !cookies->isEmpty()) {
        for (const QString& piece : cookies->split(u"; "_s)) {
            const qsizetype eq = piece.indexOf(u'=');
            if (eq < 0)
                continue;
            setCookie(piece.left(eq), piece.mid(eq + 1));
        }
    }
    _loaded = true;
}

QCoro::Task<> Session::setToken(QString token)
{
    const Liveness::Watch watch = _liveness.watch();
    co_await _prefs.write(kTokenKey, token);
    if (watch.gone())
        co_return;
    _take(std::move(token));
    ++_tokenGeneration;
}

void Session::_take(QString token)
{
    if (!token.isEmpty() && !_tokensHeld.contains(token))
        _tokensHeld.append(token);
    _token = std::move(token);
}

void Session::setCookie(const QString& name, const QString& value)
{
    for (Cookie& entry : _cookies) {
        if (entry.first == name) {
            entry.second = value;
            return;
        }
    }
    _cookies.emplace_back(name, value);
}

QString Session::cookieHeader() const
{
    QString header;
    for (const auto& [name, value] : _cookies) {
        if (!header.isEmpty())
            header += u"; "_s;
        header += name + u'=' + value;
    }
    return header;
}

QCoro::Task<> Session::saveCookies()
{
    // The text is taken now: the store writes what the jar held when the save was asked for.
    co_await _prefs.write(kCookiesKey, cookieHeader());
}

QCoro::Task<> Session::clear()
{
    _token.clear();
    ++_tokenGeneration;
    _cookies.clear();
    // The store calls below touch nothing of this object after their waits.
    Preferences& prefs = _prefs;
    co_await prefs.remove(kCookiesKey);
    co_await prefs.remove(kTokenKey);
}

} // namespace tarvik
