#pragma once

#include "store.h"

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace tarvik::devconsole {

// Password hashing cost. Kept modest so the sanitizer test runs stay quick; a hosted console
// would use far more.
inline constexpr int passwordIterations = 20000;

// The console's behaviour: accounts, sessions, e-mailed codes, node tokens and the two download
// files, routed onto a cpp-httplib server. Handlers run on the server's thread pool; all shared
// state is guarded by one mutex, and password hashing happens outside it.
class Console {
public:
    explicit Console(Store& store, std::chrono::seconds otpLifetime = std::chrono::minutes(10));
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void route(httplib::Server& server);

private:
    struct PendingCode {
        std::string code;
        std::chrono::steady_clock::time_point expires;
        int failures = 0;
    };

    void _signUp(const httplib::Request& req, httplib::Response& res);
    void _signIn(const httplib::Request& req, httplib::Response& res);
    void _sendOtp(const httplib::Request& req, httplib::Response& res);
    void _signInWithOtp(const httplib::Request& req, httplib::Response& res);
    void _siteConfig(const httplib::Request& req, httplib::Response& res);
    void _localNodeGroup(const httplib::Request& req, httplib::Response& res);
    void _download(const std::string& name, httplib::Response& res);

    // Starts a session for email and sets its cookies on res; needs _mutex held.
    void _startSession(const std::string& email, httplib::Response& res);
    // Saves accounts, then adopts them, so a failed write leaves memory as it was; needs _mutex.
    void _commitAccounts(Accounts accounts);

    Store& _store;
    const std::chrono::seconds _otpLifetime;
    std::mutex _mutex;
    Accounts _accounts;
    std::unordered_map<std::string, std::string> _sessions; // session id -> e-mail
    std::unordered_map<std::string, PendingCode> _codes;    // e-mail -> its current code
};

} // namespace tarvik::devconsole
