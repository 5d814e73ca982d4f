#pragma once

#include "platform/errors.h"
#include "platform/liveness.h"
#include "services/http.h"
#include "services/session.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace tarvik {

namespace test {
class ApiServicePeer;
} // namespace test

// The console's refusal of a request. Its message is the server's own words, or where the
// server gave none the request's fixed text with the status, put into words when it is shown.
class ApiException final : public std::exception {
public:
    explicit ApiException(ErrorMessage message)
        : _message(std::move(message)), _what(_message.sourceText().toUtf8())
    {
    }
    const char* what() const noexcept override { return _what.constData(); }

    // The server's words as they came, or the fixed text in the language installed now.
    QString message() const { return _message.text(); }

private:
    ErrorMessage _message;
    QByteArray _what;
};

// How long one console request may take: with no byte moving either way, and in all. Each
// reply is small, so the whole of it has no reason to take longer than the wait for its start.
struct ConsoleTimeouts {
    std::chrono::milliseconds idle = kTransferTimeout;
    std::chrono::milliseconds deadline = std::chrono::seconds(60);
};

// The client of the console's HTTP API: the console requests and the flows that sign in and
// provision the node. The session they open (cookie jar and node token) lives in `session`,
// which the owner keeps alive for as long as this service.
class ApiService final {
public:
    // nam: the HTTP client (the process-wide one when null).
    explicit ApiService(Session& session, QNetworkAccessManager* nam = nullptr,
                        ConsoleTimeouts timeouts = {});
    Q_DISABLE_COPY_MOVE(ApiService)

    // Session store.
    QCoro::Task<> init();
    QCoro::Task<bool> hasAuth();
    QCoro::Task<> clearAuth();
    static QCoro::Task<QString> getServerUrl();

    // Console requests.
    QCoro::Task<nlohmann::json> signIn(QString email, QString password);
    QCoro::Task<nlohmann::json> signUp(QString email, QString password, QString name);
    QCoro::Task<nlohmann::json> signInWithOtp(QString email, QString otp);
    QCoro::Task<> sendEmailOtp(QString email);
    QCoro::Task<nlohmann::json> getSiteConfig();
    QCoro::Task<nlohmann::json> getOrCreateLocalNodeGroup();

    // Flows: each completes with the node token, already stored under "token" and taken by the
    // session.
    QCoro::Task<QString> loginAndConfigure(QString email, QString password);
    QCoro::Task<QString> registerAndConfigure(QString email, QString password, QString name);
    QCoro::Task<QString> otpLoginAndConfigure(QString email, QString otp);

    const QString& serverUrl() const { return _serverUrl; }
    QNetworkAccessManager& network() const { return *_nam; }
    // What each console request is held to; the login screen holds the site's logo to it too.
    const ConsoleTimeouts& timeouts() const { return _timeouts; }
    Session& session() const { return _session; }

    // The most a console reply may carry; a larger one is refused before it is read whole.
    static constexpr qint64 kReplyLimit = 1024 * 1024;

private:
    // The jar's tests, fuzzers and benchmarks reach it through their peer.
    friend class test::ApiServicePeer;

    QString _cookieHeader() const;
    void _extractCookies(const HttpReply& response);
    // Each value as the HTTP client hands it over: possibly several cookies joined by line
    // feeds or folded with commas.
    void _extractCookies(const QList<QByteArray>& setCookieHeaderValues);
    QCoro::Task<> _saveCookies();

    QCoro::Task<HttpReply> _postJson(QString path, QByteArray body, bool sendCookies);
    QCoro::Task<nlohmann::json> _signInRequest(QString path, QByteArray body, ErrorKind failure);
    static ApiException _rejection(const HttpReply& reply, ErrorKind failure);
    QCoro::Task<QString> _provisionNode();

    Session& _session;
    QNetworkAccessManager* _nam;
    ConsoleTimeouts _timeouts;
    QString _serverUrl;
    // Requests outlive nothing: a coroutine that finds the service gone after a wait ends there.
    Liveness _liveness;
};

} // namespace tarvik
