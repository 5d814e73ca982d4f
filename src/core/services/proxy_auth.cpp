#include "services/proxy_auth.h"

#include "platform/preferences.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QRegularExpression>

#include <coroutine>
#include <deque>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

// Which object answers for which client. Everything here runs on the one thread of the event
// loop, as the clients do.
QHash<const QNetworkAccessManager*, ProxyAuth*>& attached()
{
    static QHash<const QNetworkAccessManager*, ProxyAuth*> map;
    return map;
}

QString addressOf(const QNetworkProxy& proxy)
{
    const QString host = proxy.hostName().toLower();
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown + u':' + QString::number(proxy.port());
}

QString encode(const ProxyCredentials& credentials)
{
    nlohmann::ordered_json value = nlohmann::ordered_json::object();
    value["user"] = credentials.user.toStdString();
    value["password"] = credentials.password.toStdString();
    return QString::fromStdString(value.dump());
}

// A stored value that is not what this program writes is treated as nothing stored: the user
// is asked, and a new answer replaces it.
std::optional<ProxyCredentials> decode(const std::optional<QString>& stored)
{
    if (!stored)
        return std::nullopt;
    const QByteArray utf8 = stored->toUtf8();
    const nlohmann::json value = nlohmann::json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    if (!value.is_object())
        return std::nullopt;
    const auto user = value.find("user");
    const auto password = value.find("password");
    if (user == value.end() || password == value.end() || !user->is_string() ||
        !password->is_string())
        return std::nullopt;
    return ProxyCredentials{.user = QString::fromStdString(user->get<std::string>()),
                            .password = QString::fromStdString(password->get<std::string>()),
                            .remember = true};
}

} // namespace

namespace {

QtMessageHandler previousMessageHandler = nullptr;

void redactProxyUsers(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const QRegularExpression user(u"(auth:proxy-[A-Za-z0-9+.-]*://)[^@/\\s']*@"_s);
    QString text = message;
    text.replace(user, u"\\1***@"_s);
    previousMessageHandler(type, context, text);
}

} // namespace

void hideProxyUsersInQtMessages()
{
    if (!previousMessageHandler)
        previousMessageHandler = qInstallMessageHandler(redactProxyUsers);
}

ProxyChallenge parseProxyChallenge(const QByteArray& proxyAuthenticate)
{
    ProxyChallenge challenge;
    const QString text = QString::fromLatin1(proxyAuthenticate);
    // Several challenges arrive joined by commas, each a scheme name and its parameters.
    static const QRegularExpression systemScheme(u"(?:^|,)\\s*(?:NTLM|Negotiate)(?=\\s|,|$)"_s,
                                                 QRegularExpression::CaseInsensitiveOption);
    challenge.systemLogin = systemScheme.match(text).hasMatch();
    static const QRegularExpression realm(
        u"(?:^|[\\s,])realm\\s*=\\s*(?:\"((?:[^\"\\\\]|\\\\.)*)\"|([^\\s,]+))"_s,
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = realm.match(text);
    if (match.hasMatch()) {
        QString value = match.captured(1).isNull() ? match.captured(2) : match.captured(1);
        static const QRegularExpression escaped(u"\\\\(.)"_s);
        challenge.realm = value.replace(escaped, u"\\1"_s);
    }
    return challenge;
}

QString proxyAddressFor(const QNetworkAccessManager& nam, const QUrl& url)
{
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    if (QNetworkProxyFactory* factory = nam.proxyFactory())
        proxies = factory->queryProxy(query);
    else if (nam.proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = {nam.proxy()};
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    // The first entry that can carry the request is the one Qt takes.
    for (const QNetworkProxy& proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
            return {};
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
        case QNetworkProxy::Socks5Proxy:
            return addressOf(proxy);
        default:
            continue;
        }
    }
    return {};
}

struct ProxyAuth::PendingAnswer {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        if (done)
            return;
        done = true;
        const std::vector<std::coroutine_handle<>> resumed = std::move(waiters);
        for (std::coroutine_handle<> waiter : resumed)
            waiter.resume();
    }
};

namespace {

// Awaited as a named variable: GCC 12 destroys a braced temporary that spans a co_await twice.
template <typename Pending> class AnswerWait {
public:
    explicit AnswerWait(std::shared_ptr<Pending> pending) : _pending(std::move(pending)) {}
    bool await_ready() const noexcept { return _pending->done; }
    void await_suspend(std::coroutine_handle<> waiter) { _pending->waiters.push_back(waiter); }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Pending> _pending;
};

} // namespace

struct ProxyAuth::Entry {
    // What a challenge of this proxy is answered with.
    std::optional<ProxyCredentials> credentials;
    quint64 generation = 0;
    bool storeRead = false;
    // The user asked to keep `credentials`; they are written once the proxy took them.
    bool rememberPending = false;
    // The question put to the user about this proxy, while it is open.
    std::shared_ptr<PendingAnswer> pending;
    // Qt was given `credentials` since a request last left for this proxy.
    bool offered = false;
    // The realm of the proxy's last challenge as Qt read it: a refused tunnel (https) leaves
    // the request no Proxy-Authenticate header of its own to read it from.
    QString realm;
};

ProxyAuth::ProxyAuth(QNetworkAccessManager& nam, Preferences& store,
                     ProxyCredentialsProvider* provider, QObject* parent)
    : QObject(parent), _nam(nam), _store(store), _provider(provider)
{
    attached().insert(&_nam, this);
    connect(&_nam, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &ProxyAuth::_answerChallenge);
    connect(&_nam, &QObject::destroyed, this, [this] { attached().remove(&_nam); });
}

ProxyAuth::~ProxyAuth()
{
    if (attached().value(&_nam) == this)
        attached().remove(&_nam);
    // Requests waiting for an answer that now never comes go on without one, from the event
    // loop rather than from inside this destructor.
    for (const std::shared_ptr<Entry>& entry : std::as_const(_entries)) {
        if (entry->pending) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [pending = entry->pending] { pending->finish(); },
                Qt::QueuedConnection);
        }
    }
}

ProxyAuth* ProxyAuth::of(const QNetworkAccessManager& nam)
{
    return attached().value(&nam);
}

QString ProxyAuth::storeKey(const QString& proxy)
{
    return u"proxy_credentials/"_s + proxy;
}

QString ProxyAuth::proxyFor(const QUrl& url) const
{
    return proxyAddressFor(_nam, url);
}

quint64 ProxyAuth::sending(const QString& proxy)
{
    const std::shared_ptr<Entry> entry = _entries.value(proxy);
    if (!entry)
        return 0;
    entry->offered = false;
    return entry->generation;
}

void ProxyAuth::_answerChallenge(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    std::shared_ptr<Entry>& slot = _entries[addressOf(proxy)];
    if (!slot)
        slot = std::make_shared<Entry>();
    const std::shared_ptr<Entry> entry = slot;
    if (!authenticator->realm().isEmpty())
        entry->realm = authenticator->realm();
    if (!entry->credentials)
        return;
    const ProxyCredentials& credentials = *entry->credentials;
    // Qt hands back the credentials it has just sent when the proxy refused them; the same
    // again would only be refused again. Left as they are, the request fails with the 407.
    if (authenticator->user() == credentials.user &&
        authenticator->password() == credentials.password)
        return;
    // A refused tunnel (https) comes back with nothing filled in; answered again, Qt and the
    // proxy would go round without end inside one request.
    if (entry->offered)
        return;
    entry->offered = true;
    authenticator->setUser(credentials.user);
    authenticator->setPassword(credentials.password);
}

QCoro::Task<ProxyAuth::Outcome> ProxyAuth::obtain(QString proxy, ProxyChallenge challenge,
                                                  quint64 sentWith, bool userStarted)
{
    QPointer<ProxyAuth> self(this);
    std::shared_ptr<Entry>& slot = _entries[proxy];
    if (!slot)
        slot = std::make_shared<Entry>();
    const std::shared_ptr<Entry> entry = slot;
    // Others came since this request left: it has not tried them yet.
    if (entry->credentials && entry->generation != sentWith)
        co_return Outcome::Retry;

    if (!entry->storeRead) {
        entry->storeRead = true;
        std::optional<ProxyCredentials> stored;
        Preferences& store = _store;
        try {
            stored = decode(co_await store.read(storeKey(proxy)));
        } catch (...) {
            // A store that cannot be read keeps nothing from the user, who can still be asked.
            stored.reset();
        }
        if (!self)
            co_return Outcome::Declined;
        if (stored && entry->generation == sentWith) {
            entry->credentials = std::move(stored);
            entry->rememberPending = false;
            ++entry->generation;
        }
        if (entry->credentials && entry->generation != sentWith)
            co_return Outcome::Retry;
    }

#if defined(Q_OS_WIN)
    // Qt answers NTLM and Negotiate with the logged-on user's own login; a refusal of that is
    // not the user's to fix by typing a password for this program.
    if (challenge.systemLogin)
        co_return Outcome::SystemLogin;
#endif

    if (challenge.realm.isEmpty())
        challenge.realm = entry->realm;
    std::shared_ptr<PendingAnswer> pending = entry->pending;
    if (!pending) {
        if (!userStarted || !_provider)
            co_return Outcome::Declined;
        pending = std::make_shared<PendingAnswer>();
        entry->pending = pending;
        ProxyCredentialsQuestion question{.proxy = proxy, .realm = challenge.realm, .error = {}};
        // The ones it was sent with were refused.
        if (entry->credentials)
            question.error = tr("网络代理拒绝了这个用户名或密码");
        // May be answered before it returns.
        _ask(proxy, std::move(question), pending);
    }
    AnswerWait<PendingAnswer> answered(pending);
    co_await answered;
    if (!self)
        co_return Outcome::Declined;
    co_return entry->credentials && entry->generation != sentWith ? Outcome::Retry
                                                                  : Outcome::Declined;
}

QCoro::Task<> ProxyAuth::_ask(QString proxy, ProxyCredentialsQuestion question,
                              std::shared_ptr<PendingAnswer> pending)
{
    QPointer<ProxyAuth> self(this);
    std::optional<ProxyCredentials> answer;
    try {
        answer = co_await _provider->ask(std::move(question));
    } catch (...) {
        answer.reset();
    }
    if (self) {
        const std::shared_ptr<Entry> entry = _entries.value(proxy);
        if (entry && entry->pending == pending) {
            entry->pending.reset();
            if (answer) {
                entry->rememberPending = answer->remember;
                entry->credentials = std::move(answer);
                ++entry->generation;
            }
        }
    }
    pending->finish();
}

void ProxyAuth::accepted(const QString& proxy, quint64 sentWith)
{
    const std::shared_ptr<Entry> entry = _entries.value(proxy);
    if (!entry || !entry->rememberPending || !entry->credentials || entry->generation != sentWith)
        return;
    entry->rememberPending = false;
    _remember(proxy, *entry->credentials);
}

QCoro::Task<> ProxyAuth::_remember(QString proxy, ProxyCredentials credentials)
{
    QPointer<ProxyAuth> self(this);
    Preferences& store = _store;
    try {
        co_await storeRemembered(store, std::move(proxy), std::move(credentials));
    } catch (...) {
        if (self)
            emit rememberFailed(std::current_exception());
    }
}

QCoro::Task<bool> ProxyAuth::isRemembered(QString proxy)
{
    Preferences& store = _store;
    co_return (co_await store.read(storeKey(proxy))).has_value();
}

QCoro::Task<> ProxyAuth::forget(QString proxy)
{
    // From now on nothing is offered or written for it, whatever the store then says.
    std::shared_ptr<Entry>& slot = _entries[proxy];
    if (!slot)
        slot = std::make_shared<Entry>();
    slot->credentials.reset();
    slot->rememberPending = false;
    slot->storeRead = true;
    ++slot->generation;
    Preferences& store = _store;
    co_await store.remove(storeKey(proxy));
}

namespace {

// The credential store cannot list its entries, so the addresses of the proxies whose
// credentials are remembered are recorded in it too, as a JSON array of "host:port".
const QString kRecordKey = u"proxy_credentials"_s;

QStringList decodeRecord(const std::optional<QString>& stored)
{
    QStringList proxies;
    if (!stored)
        return proxies;
    const QByteArray utf8 = stored->toUtf8();
    const nlohmann::json value = nlohmann::json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    if (!value.is_array())
        return proxies;
    for (const nlohmann::json& proxy : value) {
        if (proxy.is_string())
            proxies << QString::fromStdString(proxy.get<std::string>());
    }
    return proxies;
}

QString encodeRecord(const QStringList& proxies)
{
    nlohmann::json value = nlohmann::json::array();
    for (const QString& proxy : proxies)
        value.push_back(proxy.toStdString());
    return QString::fromStdString(value.dump());
}

// What reads the record, changes it and writes it back takes its turn, in the order asked: two
// at once would each write back a record without the other's address. Everything here runs on
// the event loop's thread.
struct RecordTurns {
    bool taken = false;
    std::deque<std::coroutine_handle<>> waiting;
};

RecordTurns& recordTurns()
{
    static RecordTurns turns;
    return turns;
}

// Awaited as a named variable, as AnswerWait is.
class RecordTurn {
public:
    bool await_ready() noexcept { return !std::exchange(recordTurns().taken, true); }
    void await_suspend(std::coroutine_handle<> waiter) { recordTurns().waiting.push_back(waiter); }
    void await_resume() const noexcept {}
};

// Hands the turn to the next in line, or frees it.
void passRecordTurn()
{
    RecordTurns& turns = recordTurns();
    if (turns.waiting.empty()) {
        turns.taken = false;
        return;
    }
    const std::coroutine_handle<> next = turns.waiting.front();
    turns.waiting.pop_front();
    next.resume();
}

} // namespace

QCoro::Task<> ProxyAuth::storeRemembered(Preferences& store, QString proxy,
                                         ProxyCredentials credentials)
{
    RecordTurn turn;
    co_await turn;
    std::exception_ptr failure;
    try {
        // Recorded first: a recorded address without credentials costs nothing, credentials
        // that nothing records would outlive the program.
        QStringList recorded = decodeRecord(co_await store.read(kRecordKey));
        if (!recorded.contains(proxy)) {
            recorded << proxy;
            co_await store.write(kRecordKey, encodeRecord(recorded));
        }
        co_await store.write(storeKey(proxy), encode(credentials));
    } catch (...) {
        failure = std::current_exception();
    }
    passRecordTurn();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<int> ProxyAuth::forgetAllRemembered(Preferences& store)
{
    RecordTurn turn;
    co_await turn;
    std::exception_ptr failure;
    int recordedCount = 0;
    try {
        const QStringList recorded = decodeRecord(co_await store.read(kRecordKey));
        recordedCount = int(recorded.size());
        QStringList left;
        for (const QString& proxy : recorded) {
            try {
                co_await store.remove(storeKey(proxy));
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
                left << proxy;
            }
        }
        if (left.isEmpty())
            co_await store.remove(kRecordKey);
        else
            co_await store.write(kRecordKey, encodeRecord(left));
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    passRecordTurn();
    if (failure)
        std::rethrow_exception(failure);
    co_return recordedCount;
}

} // namespace tarvik
