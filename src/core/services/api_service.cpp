#include "services/api_service.h"

#include "platform/app_constants.h"
#include "platform/errors.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <initializer_list>
#include <nlohmann/json.hpp>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

// RFC 7230 tchar: letters, digits and fifteen marks.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A comma starts a new cookie only when a "name=" follows it; the comma in an Expires date
// ("Wed, 21 Oct ...") does not.
bool commaStartsCookie(QByteArrayView text, qsizetype comma)
{
    qsizetype i = comma + 1;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    const qsizetype nameStart = i;
    while (i < text.size() && isTokenChar(text[i]))
        ++i;
    return i > nameStart && i < text.size() && text[i] == '=';
}

// One Set-Cookie header value as the client hands it over → one text per cookie. Qt joins
// repeated headers with line feeds; other clients and proxies fold them with commas.
QList<QByteArray> splitSetCookie(const QByteArray& header)
{
    QList<QByteArray> cookies;
    for (const QByteArray& line : header.split('\n')) {
        const QByteArrayView text(line);
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != ',' || !commaStartsCookie(text, i))
                continue;
            qsizetype end = i;
            while (end > start && isBlank(text[end - 1]))
                --end;
            cookies << text.sliced(start, end - start).toByteArray();
            start = i + 1;
            while (start < text.size() && isBlank(text[start]))
                ++start;
            i = start - 1;
        }
        cookies << text.sliced(start).toByteArray();
    }
    return cookies;
}

// The name-value pairs that Set-Cookie header values set, in order; attributes are dropped,
// a cookie without a name is skipped.
Session::CookieJar cookiesSet(const QList<QByteArray>& setCookieHeaderValues)
{
    Session::CookieJar set;
    for (const QByteArray& header : setCookieHeaderValues) {
        for (const QByteArray& cookie : splitSetCookie(header)) {
            const qsizetype semicolon = cookie.indexOf(';');
            const QByteArray pair = semicolon < 0 ? cookie : cookie.left(semicolon);
            const qsizetype eq = pair.indexOf('=');
            if (eq <= 0)
                continue;
            // Latin-1 both ways keeps every byte of a cookie exactly as the server sent it.
            set.emplace_back(QString::fromLatin1(pair.left(eq)),
                             QString::fromLatin1(pair.mid(eq + 1)));
        }
    }
    return set;
}

QByteArray jsonBody(std::initializer_list<std::pair<const char*, QString>> members)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    for (const auto& [name, value] : members)
        body[name] = value.toStdString();
    return QByteArray::fromStdString(body.dump());
}

// What a refused request is called when the server does not say why: "<failure> (<status>)".
constexpr ErrorKind kSignInFailed{"tarvik::ApiService",
                                  QT_TRANSLATE_NOOP("tarvik::ApiService", "登录失败")};
constexpr ErrorKind kSignUpFailed{"tarvik::ApiService",
                                  QT_TRANSLATE_NOOP("tarvik::ApiService", "注册失败")};
constexpr ErrorKind kOtpSignInFailed{"tarvik::ApiService",
                                     QT_TRANSLATE_NOOP("tarvik::ApiService", "验证码登录失败")};
constexpr ErrorKind kSendOtpFailed{"tarvik::ApiService",
                                   QT_TRANSLATE_NOOP("tarvik::ApiService", "发送验证码失败")};
constexpr ErrorKind kRefused{nullptr, "%1 (%2)"};
constexpr ErrorKind kNodeGroupFailed{
    "tarvik::ApiService", QT_TRANSLATE_NOOP("tarvik::ApiService", "创建本地节点组失败 (%1)")};

// A refusal whose body is no JSON object (a proxy's or a web server's error page) is a reply
// that cannot be decoded, named by its status.
constexpr ErrorKind kRefusalNotJson{
    "tarvik::ApiService",
    QT_TRANSLATE_NOOP("tarvik::ApiService", "服务器返回了状态 %1，回复不是有效的 JSON")};
constexpr ErrorKind kRefusalNotObject{
    "tarvik::ApiService",
    QT_TRANSLATE_NOOP("tarvik::ApiService", "服务器返回了状态 %1，回复不是 JSON 对象")};
constexpr ErrorKind kMessageNotText{
    "tarvik::ApiService",
    QT_TRANSLATE_NOOP("tarvik::ApiService", "服务器回复中的 \"message\" 不是文本")};
constexpr ErrorKind kTokenMissing{
    "tarvik::ApiService",
    QT_TRANSLATE_NOOP("tarvik::ApiService", "节点组回复中的 \"token\" 缺失或不是文本")};
constexpr ErrorKind kGone{"tarvik::ApiService",
                          QT_TRANSLATE_NOOP("tarvik::ApiService", "控制台客户端已关闭")};

// What a coroutine of the service raises when the service went away during its wait: the
// screen that started it is gone with it, so nobody reads the text but a test.
Error serviceGone()
{
    return Error(kGone);
}

nlohmann::json refusalObject(const HttpReply& reply)
{
    const QByteArray utf8 = reply.text().toUtf8();
    // Without exceptions, as every reply is parsed: the parser's message may quote the body.
    const nlohmann::json value = nlohmann::json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    if (value.is_discarded())
        throw FormatError(kRefusalNotJson, {reply.status});
    if (!value.is_object())
        throw FormatError(kRefusalNotObject, {reply.status});
    return value;
}

} // namespace

ApiService::ApiService(Session& session, QNetworkAccessManager* nam, ConsoleTimeouts timeouts)
    : _session(session), _nam(nam ? nam : &networkAccessManager()), _timeouts(timeouts),
      _serverUrl(consoleBaseUrl())
{
}

QCoro::Task<QString> ApiService::getServerUrl()
{
    co_return consoleBaseUrl();
}

// ---- Session store ----

QCoro::Task<> ApiService::init()
{
    const Liveness::Watch watch = _liveness.watch();
    QString url = co_await getServerUrl();
    if (watch.gone())
        throw serviceGone();
    _serverUrl = std::move(url);
    Session& session = _session;
    co_await session.load();
}

// The session was read once at start; asking again costs no trip to the store.
QCoro::Task<bool> ApiService::hasAuth()
{
    Session& session = _session;
    const Liveness::Watch watch = _liveness.watch();
    co_await session.load();
    if (watch.gone())
        throw serviceGone();
    co_return session.isSignedIn();
}

QCoro::Task<> ApiService::clearAuth()
{
    Session& session = _session;
    co_await session.clear();
}

QString ApiService::_cookieHeader() const
{
    return _session.cookieHeader();
}

void ApiService::_extractCookies(const HttpReply& response)
{
    _extractCookies(response.setCookieValues());
}

void ApiService::_extractCookies(const QList<QByteArray>& setCookieHeaderValues)
{
    for (const auto& [name, value] : cookiesSet(setCookieHeaderValues))
        _session.setCookie(name, value);
}

QCoro::Task<> ApiService::_saveCookies()
{
    Session& session = _session;
    co_await session.saveCookies();
}

// ---- Console requests ----

QCoro::Task<HttpReply> ApiService::_postJson(QString path, QByteArray body, bool sendCookies)
{
    HttpRequest request{.method = "POST", .url = QUrl(_serverUrl + path)};
    // Set as a raw header so the client adds no charset parameter.
    request.headers.emplace_back("Content-Type", "application/json");
    if (sendCookies && !_session.cookies().empty())
        request.headers.emplace_back("Cookie", _cookieHeader().toLatin1());
    request.body = std::move(body);
    request.maxReplyBytes = kReplyLimit;
    request.idleTimeout = _timeouts.idle;
    request.deadline = _timeouts.deadline;
    // Every POST belongs to a sign-in the user started.
    request.userStarted = true;
    // Nothing of the service is touched after the wait, so the reference may outlive it.
    co_return co_await send(*_nam, std::move(request));
}

ApiException ApiService::_rejection(const HttpReply& reply, ErrorKind failure)
{
    const ErrorMessage fallback(kRefused, {failure, reply.status});
    if (reply.body.isEmpty())
        return ApiException(fallback);
    const nlohmann::json object = refusalObject(reply);
    const auto message = object.find("message");
    if (message == object.end() || message->is_null())
        return ApiException(fallback);
    if (!message->is_string())
        throw FormatError(kMessageNotText);
    return ApiException(QString::fromStdString(message->get<std::string>()));
}

QCoro::Task<nlohmann::json> ApiService::_signInRequest(QString path, QByteArray body,
                                                       ErrorKind failure)
{
    const Liveness::Watch watch = _liveness.watch();
    const HttpReply reply = co_await _postJson(std::move(path), std::move(body), false);
    if (watch.gone())
        throw serviceGone();
    if (reply.status != 200)
        throw _rejection(reply, failure);

    // The jar takes the new cookies once the store holds them: when the store refuses the
    // write, the jar stays as stored and the sign-in fails.
    Session& session = _session;
    co_await session.storeCookies(cookiesSet(reply.setCookieValues()));
    if (watch.gone())
        throw serviceGone();
    co_return parseJsonObject(reply.text());
}

QCoro::Task<nlohmann::json> ApiService::signIn(QString email, QString password)
{
    return _signInRequest(u"/api/auth/sign-in/email"_s,
                          jsonBody({{"email", email}, {"password", password}}), kSignInFailed);
}

QCoro::Task<nlohmann::json> ApiService::signUp(QString email, QString password, QString name)
{
    return _signInRequest(u"/api/auth/sign-up/email"_s,
                          jsonBody({{"email", email}, {"password", password}, {"name", name}}),
                          kSignUpFailed);
}

QCoro::Task<nlohmann::json> ApiService::signInWithOtp(QString email, QString otp)
{
    return _signInRequest(u"/api/auth/sign-in/email-otp"_s,
                          jsonBody({{"email", email}, {"otp", otp}}), kOtpSignInFailed);
}

QCoro::Task<> ApiService::sendEmailOtp(QString email)
{
    // Built before the co_await: GCC 12 cannot keep an initializer list alive across one.
    QByteArray body = jsonBody({{"email", email}, {"type", u"sign-in"_s}});
    const HttpReply reply =
        co_await _postJson(u"/api/auth/email-otp/send-verification-otp"_s, std::move(body), false);
    if (reply.status != 200)
        throw _rejection(reply, kSendOtpFailed);
}

QCoro::Task<nlohmann::json> ApiService::getSiteConfig()
{
    HttpRequest request{.method = "GET", .url = QUrl(_serverUrl + u"/api/system/config/site"_s)};
    request.maxReplyBytes = kReplyLimit;
    request.idleTimeout = _timeouts.idle;
    request.deadline = _timeouts.deadline;
    const HttpReply reply = co_await send(*_nam, std::move(request));
    if (reply.status != 200)
        co_return nlohmann::json::object();
    co_return parseJsonObject(reply.text());
}

QCoro::Task<nlohmann::json> ApiService::getOrCreateLocalNodeGroup()
{
    const HttpReply reply = co_await _postJson(u"/api/node/group/local"_s, {}, true);
    if (reply.status != 200)
        throw ApiException(ErrorMessage(kNodeGroupFailed, {reply.status}));
    co_return parseJsonObject(reply.text());
}

// ---- Sign-in flows ----

QCoro::Task<QString> ApiService::_provisionNode()
{
    const Liveness::Watch watch = _liveness.watch();
    const nlohmann::json group = co_await getOrCreateLocalNodeGroup();
    if (watch.gone())
        throw serviceGone();
    const auto token = group.find("token");
    if (token == group.end() || !token->is_string())
        throw FormatError(kTokenMissing);
    const QString value = QString::fromStdString(token->get<std::string>());
    // Stored first, then taken by the session: the agent starts with it from now on.
    Session& session = _session;
    co_await session.setToken(value);
    if (watch.gone())
        throw serviceGone();
    co_return value;
}

QCoro::Task<QString> ApiService::loginAndConfigure(QString email, QString password)
{
    const Liveness::Watch watch = _liveness.watch();
    co_await signIn(std::move(email), std::move(password));
    if (watch.gone())
        throw serviceGone();
    co_return co_await _provisionNode();
}

QCoro::Task<QString> ApiService::registerAndConfigure(QString email, QString password, QString name)
{
    const Liveness::Watch watch = _liveness.watch();
    co_await signUp(std::move(email), std::move(password), std::move(name));
    if (watch.gone())
        throw serviceGone();
    co_return co_await _provisionNode();
}

QCoro::Task<QString> ApiService::otpLoginAndConfigure(QString email, QString otp)
{
    const Liveness::Watch watch = _liveness.watch();
    co_await signInWithOtp(std::move(email), std::move(otp));
    if (watch.gone())
        throw serviceGone();
    co_return co_await _provisionNode();
}

} // namespace tarvik
