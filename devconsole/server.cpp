/*
 * Serves the console's HTTP API: sign-up, sign-in by password or mailed code, the site settings,
 * the node token and the downloads. Console::route() binds each path to a handler, which checks
 * the body first and then works on the accounts, codes and sessions held in memory. Handlers run
 * on the server's pool threads, so that state is touched only under _mutex, while slow password
 * hashing stays outside it. Account changes go through _commitAccounts(), which writes the store
 * before memory. A successful sign-in leaves a session cookie, which _localNodeGroup() later
 * exchanges for the account's token.
 */
#include "server.h"

#include <httplib.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <cstdio>
#include <vector>

using json = nlohmann::ordered_json;

namespace tarvik::devconsole {

namespace {

// The fifth wrong guess removes the code, so even the right digits fail after it and a new code
// must be requested.
constexpr int maxCodeFailures = 5;
constexpr const char* sessionCookie = "tarvik_session";

// Separate from the console's _mutex because the request logger runs without that one, while
// _sendOtp() logs with it held. logLine() takes no other lock, so this order cannot deadlock.
std::mutex logMutex;

void logLine(const std::string& line)
{
    std::lock_guard lock(logMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Returns two characters per byte. The word count is rounded up to cover the bytes asked for: 16
// bytes take 4 words and give 32 hex digits.
std::string randomHex(int bytes)
{
    std::vector<quint32> words(static_cast<size_t>((bytes + 3) / 4));
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray raw(reinterpret_cast<const char*>(words.data()), bytes);
    return raw.toHex().toStdString();
}

// The salt is decoded from hex before use, and the 32-byte key comes back as 64 hex digits. Salt,
// iteration count and key length all shape the result, so changing how any of them is applied
// makes stored hashes stop matching.
std::string hashPassword(const std::string& password, const std::string& saltHex, int iterations)
{
    const QByteArray salt = QByteArray::fromHex(QByteArray::fromStdString(saltHex));
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                              QByteArray::fromStdString(password), salt, iterations,
                                              32)
        .toHex()
        .toStdString();
}

// Runs over the whole length whatever the contents, so the time taken says nothing about where
// two secrets first differ.
bool sameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // Collects every differing bit, so it stays 0 only if all the bytes agree.
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void reply(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void refuse(httplib::Response& res, int status, const std::string& message)
{
    reply(res, status, json{{"message", message}});
}

// The request's JSON object, or nullopt after answering 400.
std::optional<json> objectBody(const httplib::Request& req, httplib::Response& res)
{
    // With exceptions turned off, malformed JSON comes back as a discarded value and is answered
    // with 400, rather than reaching the exception handler as a 500.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        refuse(res, 400, "请求格式错误");
        return std::nullopt;
    }
    return body;
}

// A member's text; empty when it is missing or not a text, which the callers treat alike.
std::string text(const json& body, const char* key)
{
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Addresses compare without regard to ASCII case, as mail systems treat them in practice.
std::optional<std::string> normaliseEmail(std::string email)
{
    // Exactly one @ with something on both sides: "a@b" passes, while "@b", "a@" and "a@b@c" do
    // not.
    const auto at = email.find('@');
    if (email.size() > 254 || at == std::string::npos || at == 0 || at + 1 == email.size() ||
        email.find('@', at + 1) != std::string::npos)
        return std::nullopt;
    for (char& c : email) {
        // Unsigned, so that UTF-8 bytes above 0x7F do not turn negative and get caught as control
        // characters; they pass unchanged. Refusing spaces and controls also keeps line breaks out
        // of the log line that _sendOtp() prints.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return std::nullopt;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return email;
}

// Same reading of ALLOW_REGISTER as the app's login screen, so the screen never offers a
// registration that the console then refuses.
bool registrationAllowed(const json& site)
{
    // A missing setting allows registration, as does a value of a type not handled below, such as
    // null. Among strings only the exact "true" and "1" allow it, so "TRUE" refuses.
    const auto it = site.find("ALLOW_REGISTER");
    if (it == site.end())
        return true;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number_integer())
        return it->get<long long>() != 0;
    if (it->is_string())
        return *it == "true" || *it == "1";
    return true;
}

// Walks each Cookie header pair by pair and returns the first session value, or an empty string if
// there is none. For "tarvik_pref=zh; tarvik_session=ab" the first pair is passed over, the second
// loses its leading space, and "ab" is returned.
std::string sessionFrom(const httplib::Request& req)
{
    const std::string prefix = std::string(sessionCookie) + "=";
    const size_t count = req.get_header_value_count("Cookie");
    for (size_t i = 0; i < count; ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        size_t start = 0;
        while (start <= header.size()) {
            size_t end = header.find(';', start);
            if (end == std::string::npos)
                end = header.size();
            std::string pair = header.substr(start, end - start);
            // For a pair that is empty or all spaces the search gives npos, and erase() then
            // clears the whole pair.
            pair.erase(0, pair.find_first_not_of(' '));
            if (pair.starts_with(prefix))
                return pair.substr(prefix.size());
            start = end + 1;
        }
    }
    return {};
}

// Only the address and name go to the client; the token is given out by _localNodeGroup() alone.
json userJson(const std::string& email, const Account& account)
{
    return json{{"user", {{"email", email}, {"name", account.name}}}};
}

} // namespace

// Accounts are loaded once, here, and afterwards served from memory, so an edit made to the stored
// accounts while the console runs is not picked up and the next commit writes the memory's
// version.
Console::Console(Store& store, std::chrono::seconds otpLifetime)
    : _store(store), _otpLifetime(otpLifetime), _accounts(store.loadAccounts())
{
}

void Console::route(httplib::Server& server)
{
    // Wraps a member function as the callable the server expects. The wrapper keeps a plain this
    // pointer, so the Console must outlive the server's use of its routes.
    auto bind = [this](void (Console::*handler)(const httplib::Request&, httplib::Response&)) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) {
            (this->*handler)(req, res);
        };
    };
    server.Post("/api/auth/sign-up/email", bind(&Console::_signUp));
    server.Post("/api/auth/sign-in/email", bind(&Console::_signIn));
    server.Post("/api/auth/email-otp/send-verification-otp", bind(&Console::_sendOtp));
    server.Post("/api/auth/sign-in/email-otp", bind(&Console::_signInWithOtp));
    server.Get("/api/system/config/site", bind(&Console::_siteConfig));
    server.Post("/api/node/group/local", bind(&Console::_localNodeGroup));
    server.Get("/download/VERSION", [this](const httplib::Request&, httplib::Response& res) {
        _download(Store::versionFile, res);
    });
    // The pattern admits four names: the zip, the msi and a .minisig for each. Group 1 is the path
    // below /download/, such as "app/tarvik-windows-amd64.zip.minisig", so no other text from the
    // request reaches the store as a file name.
    server.Get(R"(/download/(app/tarvik-windows-amd64\.(zip|msi)(\.minisig)?))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   _download(req.matches[1].str(), res);
               });

    // Receives whatever a handler throws, such as a failed store write. The detail goes to stderr
    // only, and the client gets a fixed message. Locks held by the handler are already released by
    // unwinding.
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr error) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "tarvik-devconsole: %s %s failed: %s\n", req.method.c_str(),
                         req.path.c_str(), what.c_str());
            std::fflush(stderr);
            refuse(res, 500, "服务器内部错误");
        });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        logLine(req.method + " " + req.path + " -> " + std::to_string(res.status));
    });
}

// The caller must hold _mutex, because this adds to _sessions.
void Console::_startSession(const std::string& email, httplib::Response& res)
{
    const std::string id = randomHex(32);
    _sessions[id] = email;
    // The headers are a multimap, so the second emplace adds another Set-Cookie line instead of
    // replacing the session's.
    res.headers.emplace("Set-Cookie",
                        std::string(sessionCookie) + "=" + id + "; Path=/; HttpOnly; SameSite=Lax");
    res.headers.emplace("Set-Cookie", "tarvik_pref=zh; Path=/");
}

// The caller must hold _mutex and pass a full, edited copy of the accounts. Saving comes first: if
// it throws, _accounts still matches what was there before. The swap invalidates iterators into
// the old map, so callers look the account up again.
void Console::_commitAccounts(Accounts accounts)
{
    _store.saveAccounts(accounts);
    _accounts = std::move(accounts);
}

void Console::_signUp(const httplib::Request& req, httplib::Response& res)
{
    const auto body = objectBody(req, res);
    if (!body)
        return;
    const std::string password = text(*body, "password");
    const std::string name = text(*body, "name");
    if (text(*body, "email").empty() || password.empty())
        return refuse(res, 400, "请填写邮箱和密码");
    if (name.empty())
        return refuse(res, 400, "请输入姓名");
    const auto email = normaliseEmail(text(*body, "email"));
    if (!email)
        return refuse(res, 400, "邮箱格式不正确");
    {
        // This early check turns away refused requests before the costly hash. The lock ends with
        // the block, so other requests are not held up while the hash is computed.
        std::lock_guard lock(_mutex);
        if (!registrationAllowed(_store.loadSite()))
            return refuse(res, 403, "本站暂未开放注册");
        if (_accounts.contains(*email))
            return refuse(res, 409, "该邮箱已注册");
    }

    Account account{name, randomHex(16), {}, passwordIterations, randomHex(32)};
    account.hash = hashPassword(password, account.salt, account.iterations);

    std::lock_guard lock(_mutex);
    // Another request may have registered the address while the hash was computed.
    if (_accounts.contains(*email))
        return refuse(res, 409, "该邮箱已注册");
    Accounts next = _accounts;
    next.emplace(*email, account);
    _commitAccounts(std::move(next));
    // Follows the commit, so a failed save leaves no session for an account that does not exist.
    _startSession(*email, res);
    reply(res, 200, userJson(*email, account));
}

void Console::_signIn(const httplib::Request& req, httplib::Response& res)
{
    const auto body = objectBody(req, res);
    if (!body)
        return;
    const std::string password = text(*body, "password");
    if (text(*body, "email").empty() || password.empty())
        return refuse(res, 400, "请填写邮箱和密码");
    const auto email = normaliseEmail(text(*body, "email"));

    // A copy rather than an iterator, because the hash below runs without the lock and another
    // request may replace _accounts meanwhile.
    std::optional<Account> account;
    if (email) {
        std::lock_guard lock(_mutex);
        if (const auto it = _accounts.find(*email); it != _accounts.end())
            account = it->second;
    }
    // An unknown address costs as much as a wrong password, so timing does not reveal accounts.
    const bool known = account && !account->hash.empty();
    // An account created by _signInWithOtp() has no hash and counts as not known here, so a
    // password sign-in gets the same 401 as an unknown address.
    const std::string expected = known ? account->hash : std::string(64, '0');
    const std::string actual = hashPassword(password, known ? account->salt : std::string(32, '0'),
                                            known ? account->iterations : passwordIterations);
    // Testing known as well means a match against the fallback values can never sign anyone in,
    // and it guarantees that email and account hold values below.
    if (!sameSecret(actual, expected) || !known)
        return refuse(res, 401, "邮箱或密码错误");

    std::lock_guard lock(_mutex);
    _startSession(*email, res);
    reply(res, 200, userJson(*email, *account));
}

void Console::_sendOtp(const httplib::Request& req, httplib::Response& res)
{
    const auto body = objectBody(req, res);
    if (!body)
        return;
    const auto email = normaliseEmail(text(*body, "email"));
    if (!email)
        return refuse(res, 400, "邮箱格式不正确");
    if (text(*body, "type") != "sign-in")
        return refuse(res, 400, "不支持的验证码类型");

    char code[8];
    // Draws from 0 to 999999 and pads with zeros, so 42 becomes "000042". Six digits and the
    // terminator fit the buffer.
    std::snprintf(code, sizeof code, "%06u", QRandomGenerator::system()->bounded(1000000u));
    std::lock_guard lock(_mutex);
    // The mailbox file first: if it cannot be written, no code exists that nobody could read.
    _store.appendOutbox(*email, code);
    // Replaces any earlier code for the address and resets its failure count, so only the newest
    // code works. The steady clock keeps the expiry unaffected by changes to the system time.
    _codes[*email] = PendingCode{code, std::chrono::steady_clock::now() + _otpLifetime, 0};
    logLine("[mail] to " + *email + ": sign-in code " + code);
    // The answer is the same whether or not the address has an account; that is looked up only
    // once the code is redeemed.
    reply(res, 200, json{{"success", true}});
}

void Console::_signInWithOtp(const httplib::Request& req, httplib::Response& res)
{
    const auto body = objectBody(req, res);
    if (!body)
        return;
    const auto email = normaliseEmail(text(*body, "email"));
    const std::string otp = text(*body, "otp");
    // Shared by the refusals for a malformed address, a missing, expired or wrong code, so the
    // reply does not tell them apart.
    const char* invalid = "验证码无效或已过期";
    if (!email || otp.empty())
        return refuse(res, 401, invalid);

    std::lock_guard lock(_mutex);
    const auto it = _codes.find(*email);
    if (it == _codes.end())
        return refuse(res, 401, invalid);
    // The expiry instant itself already counts as expired, so a lifetime of zero makes every code
    // invalid at once.
    if (std::chrono::steady_clock::now() >= it->second.expires) {
        _codes.erase(it);
        return refuse(res, 401, invalid);
    }
    if (!sameSecret(otp, it->second.code)) {
        // Six digits are guessed in a million tries; a handful of misses burns the code.
        if (++it->second.failures >= maxCodeFailures)
            _codes.erase(it);
        return refuse(res, 401, invalid);
    }
    // Spent before the account is looked up, so a code works once even if registration is then
    // refused or the save fails.
    _codes.erase(it);

    auto account = _accounts.find(*email);
    if (account == _accounts.end()) {
        if (!registrationAllowed(_store.loadSite()))
            return refuse(res, 401, "该邮箱尚未注册");
        Accounts next = _accounts;
        next.emplace(*email, Account{email->substr(0, email->find('@')), {}, {}, 0, randomHex(32)});
        _commitAccounts(std::move(next));
        account = _accounts.find(*email);
    }
    _startSession(*email, res);
    reply(res, 200, userJson(*email, account->second));
}

void Console::_siteConfig(const httplib::Request&, httplib::Response& res)
{
    json site;
    {
        std::lock_guard lock(_mutex);
        site = _store.loadSite();
    }
    reply(res, 200, site);
}

void Console::_localNodeGroup(const httplib::Request& req, httplib::Response& res)
{
    const std::string session = sessionFrom(req);
    std::lock_guard lock(_mutex);
    // A request without a session cookie goes straight to the 401, with no lookup of an empty id.
    const auto it = session.empty() ? _sessions.end() : _sessions.find(session);
    if (it == _sessions.end())
        return refuse(res, 401, "未登录");
    const std::string email = it->second;
    auto account = _accounts.find(email);
    if (account == _accounts.end())
        return refuse(res, 401, "未登录");
    if (account->second.token.empty()) {
        // An account written by hand may come without a token; it gets one, kept from now on.
        Accounts next = _accounts;
        // The address was found above under the same lock, so the subscript updates an existing
        // entry and cannot insert an empty one.
        next[email].token = randomHex(32);
        _commitAccounts(std::move(next));
        account = _accounts.find(email);
    }
    reply(res, 200, json{{"name", "local"}, {"token", account->second.token}});
}

void Console::_download(const std::string& name, httplib::Response& res)
{
    // Reading the two fixed files touches no shared state, so it needs no lock.
    const auto bytes = _store.readDownload(name);
    if (!bytes) {
        res.status = 404;
        res.set_content("not found\n", "text/plain; charset=utf-8");
        return;
    }
    res.status = 200;
    // The default stands for the plain zip. A signature is text whatever it signs:
    // "app/tarvik-windows-amd64.msi.minisig" ends in .minisig, not .msi.
    const char* type = "application/zip";
    if (name == Store::versionFile || name.ends_with(".minisig"))
        type = "text/plain; charset=utf-8";
    else if (name.ends_with(".msi"))
        type = "application/x-msi";
    res.set_content(*bytes, type);
}

} // namespace tarvik::devconsole
