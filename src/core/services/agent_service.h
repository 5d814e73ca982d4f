#pragma once

#include "services/session.h"
#include "services/settings.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <exception>
#include <nlohmann/json_fwd.hpp>

namespace tarvik {

class TarlibFFI;

// The record the native agent is started with.
struct AgentConfig {
    QString server;
    QString token;
    QString nodeId;
    QStringList connectIp;
    bool debug = false;

    // Exactly "server", "token", "node_id", "connect_ip", "debug", in this order.
    nlohmann::ordered_json toJson() const;

    friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

// The application's model of the native agent: starts and stops it, polls its status and log
// lines, holds its configuration, and emits changed() whenever any of that changed.
class AgentService final : public QObject {
    Q_OBJECT

public:
    // Opens the native library (its NativeLibraryError passes out) and starts loading the
    // configuration without waiting for it. The node token comes from `session`, the node's
    // identity from `settings`; the owner keeps both alive for as long as this service.
    AgentService(Session& session, Settings& settings,
                 std::chrono::milliseconds statusPeriod = std::chrono::seconds(2),
                 std::chrono::milliseconds logPeriod = std::chrono::seconds(1),
                 QObject* parent = nullptr);
    ~AgentService() override;
    Q_DISABLE_COPY_MOVE(AgentService)

    // The StartAgent reply, unchanged. A reply with "status" marks the agent running and starts
    // polling (replacing timers that still poll). Errors of the binding pass out.
    QCoro::Task<nlohmann::json> start();
    // The StopAgent reply, unchanged. A reply with "status" marks the agent stopped and ends
    // polling. Errors of the binding pass out.
    nlohmann::json stop();
    void reloadConfig();
    // Ends polling and drops every receiver of changed(); the agent itself keeps running.
    void dispose();

    bool isRunning() const { return _isRunning; }
    bool isConnected() const { return _isConnected; }
    // The record a start would use now. Its token is always the session's: a log-out empties
    // it at once, and a new sign-in shows through before the next load has finished.
    AgentConfig config() const;
    // Every token the session has held in this run: lines the agent logged under an earlier
    // sign-in may carry one of them.
    QStringList tokensHeld() const;
    // The native library's own version text; the binding's errors pass out.
    QString libraryVersion() const;
    // A configuration load has finished since the service was made (the record holds what
    // was stored, not only the defaults).
    bool hasLoadedConfig() const { return _configGeneration > 0; }
    // Configuration loads that failed since the service was made, and the last one's failure
    // (put into words by failureText where it is shown). Each failure is announced with
    // changed(); the record stays as it was.
    quint64 configLoadFailures() const { return _configLoadFailures; }
    std::exception_ptr lastConfigLoadError() const { return _lastConfigLoadError; }
    const QStringList& logs() const { return _logs; }
    qint64 logOffset() const { return _logOffset; }
    // Every line ever appended to logs(), the dropped ones included. A viewer that remembers it
    // knows how many of the lines at the end of logs() are new to it, with changed() left as
    // the one notification.
    qint64 logLinesAppended() const { return _logLinesAppended; }

    static constexpr qsizetype kLogLimit = 1000;

    // Whether an interface address belongs in the configuration's "connect_ip" (IPv4, neither
    // loopback nor link-local).
    static bool isReportedAddress(const QHostAddress& address);

signals:
    void changed();

private:
    QCoro::Task<> _loadConfig();
    static QCoro::Task<QStringList> _getLocalIPs();
    void _startPolling();
    void _stopPolling();
    void _pollStatus();
    void _pollLogs();

    TarlibFFI& _ffi;
    Session& _session;
    Settings& _settings;
    AgentConfig _config;
    // Counts replacements of _config, so start() can tell whether a load replaced the record
    // it began with.
    quint64 _configGeneration = 0;
    quint64 _configLoadFailures = 0;
    std::exception_ptr _lastConfigLoadError;
    bool _isRunning = false;
    bool _isConnected = false;
    QStringList _logs;
    qint64 _logOffset = 0;
    qint64 _logLinesAppended = 0;
    QTimer _statusTimer;
    QTimer _logTimer;
};

} // namespace tarvik
