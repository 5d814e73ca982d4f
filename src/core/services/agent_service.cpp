#include "services/agent_service.h"

#include "platform/app_constants.h"
#include "platform/errors.h"
#include "services/api_service.h"
#include "services/tarlib_ffi.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QPointer>
#include <QUuid>
#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

bool isTrue(const nlohmann::json& reply, const char* key)
{
    const auto it = reply.find(key);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

nlohmann::ordered_json AgentConfig::toJson() const
{
    nlohmann::ordered_json ips = nlohmann::ordered_json::array();
    for (const QString& ip : connectIp)
        ips.push_back(ip.toStdString());
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["server"] = server.toStdString();
    json["token"] = token.toStdString();
    json["node_id"] = nodeId.toStdString();
    json["connect_ip"] = std::move(ips);
    json["debug"] = debug;
    return json;
}

AgentService::AgentService(Session& session, Settings& settings,
                           std::chrono::milliseconds statusPeriod,
                           std::chrono::milliseconds logPeriod, QObject* parent)
    : QObject(parent), _ffi(TarlibFFI::instance()), _session(session), _settings(settings),
      _statusTimer(this), _logTimer(this)
{
    _config.server = consoleBaseUrl();
    _statusTimer.setObjectName(u"statusTimer"_s);
    _statusTimer.setInterval(statusPeriod);
    _logTimer.setObjectName(u"logTimer"_s);
    _logTimer.setInterval(logPeriod);
    connect(&_statusTimer, &QTimer::timeout, this, &AgentService::_pollStatus);
    connect(&_logTimer, &QTimer::timeout, this, &AgentService::_pollLogs);
    _loadConfig();
}

AgentService::~AgentService() = default;

AgentConfig AgentService::config() const
{
    AgentConfig record = _config;
    record.token = _session.token();
    return record;
}

QStringList AgentService::tokensHeld() const
{
    return _session.tokensHeld();
}

QString AgentService::libraryVersion() const
{
    return _ffi.getVersion();
}

QCoro::Task<nlohmann::json> AgentService::start()
{
    QPointer<AgentService> self(this);
    const quint64 generation = _configGeneration;
    QStringList ips = co_await _getLocalIPs();
    if (!self)
        throw Error(ErrorKind{"tarvik::AgentService",
                              QT_TRANSLATE_NOOP("tarvik::AgentService", "代理服务已关闭")});
    // The fresh list belongs to the record start() began with; a load that finished meanwhile
    // brought its own.
    if (generation == _configGeneration)
        _config.connectIp = std::move(ips);

    // The token is the one signed in at this moment, whatever the last load found.
    nlohmann::json reply = _ffi.startAgent(config().toJson());
    if (reply.contains("status")) {
        _isRunning = true;
        _startPolling();
        emit changed();
    }
    co_return reply;
}

nlohmann::json AgentService::stop()
{
    nlohmann::json reply = _ffi.stopAgent();
    if (reply.contains("status")) {
        _isRunning = false;
        _isConnected = false;
        _stopPolling();
        emit changed();
    }
    return reply;
}

void AgentService::reloadConfig()
{
    _loadConfig();
}

void AgentService::dispose()
{
    _stopPolling();
    disconnect(this, &AgentService::changed, nullptr, nullptr);
}

// QTimer::start restarts a running timer, so a start after the agent ended by itself replaces
// the polling rather than adding a second pair of timers.
void AgentService::_startPolling()
{
    _statusTimer.start();
    _logTimer.start();
}

void AgentService::_stopPolling()
{
    _statusTimer.stop();
    _logTimer.stop();
}

// A reply the binding rejects changes nothing; the next tick simply asks again.
void AgentService::_pollStatus()
{
    nlohmann::json reply;
    try {
        reply = _ffi.getStatus();
    } catch (const std::exception&) {
        return;
    }
    const bool running = isTrue(reply, "running");
    const bool connected = isTrue(reply, "connected");
    if (running == _isRunning && connected == _isConnected)
        return;
    _isRunning = running;
    _isConnected = connected;
    emit changed();
}

// A reply with a wrong type anywhere is dropped whole, so no partial batch lands in the buffer
// and the offset never moves past lines that were not taken.
void AgentService::_pollLogs()
{
    nlohmann::json reply;
    try {
        reply = _ffi.getLogs(_logOffset);
    } catch (const std::exception&) {
        return;
    }

    QStringList lines;
    if (const auto it = reply.find("logs"); it != reply.end() && !it->is_null()) {
        if (!it->is_array())
            return;
        lines.reserve(static_cast<qsizetype>(it->size()));
        for (const auto& line : *it) {
            if (!line.is_string())
                return;
            lines.append(QString::fromStdString(line.get_ref<const std::string&>()));
        }
    }
    qint64 nextOffset = _logOffset;
    if (const auto it = reply.find("offset"); it != reply.end() && !it->is_null()) {
        const bool fits =
            it->is_number_integer() &&
            !(it->is_number_unsigned() &&
              it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()));
        if (!fits)
            return;
        nextOffset = it->get<qint64>();
    }
    if (lines.isEmpty())
        return;

    _logLinesAppended += lines.size();
    _logs.append(lines);
    // Dropped in place from the front: that costs the dropped lines only, where copying the
    // kept tail into a new list would cost the whole buffer on every poll.
    if (_logs.size() > kLogLimit)
        _logs.remove(0, _logs.size() - kLogLimit);
    _logOffset = nextOffset;
    emit changed();
}

QCoro::Task<> AgentService::_loadConfig()
{
    QPointer<AgentService> self(this);
    try {
        // Read and made in one step, without a wait between: loads that overlap all find the
        // identity the first one made.
        QString nodeId = _settings.nodeId();
        if (nodeId.isEmpty()) {
            nodeId = QUuid::createUuid().toString(QUuid::WithoutBraces); // system CSPRNG
            _settings.setNodeId(nodeId);
        }
        const QString server = co_await ApiService::getServerUrl();
        if (!self)
            co_return;
        QStringList ips = co_await _getLocalIPs();
        if (!self)
            co_return;

        // The token is the session's, read once at start by the session itself.
        _config = AgentConfig{server, _session.token(), nodeId, std::move(ips), false};
        ++_configGeneration;
        emit changed();
    } catch (const std::exception&) {
        // The previous record stays. Nothing the user asked for failed here, so nothing is
        // shown; whoever waits for a loaded record (the connection at start) hears of it.
        if (!self)
            co_return;
        ++_configLoadFailures;
        _lastConfigLoadError = std::current_exception();
        emit changed();
    }
}

bool AgentService::isReportedAddress(const QHostAddress& address)
{
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback())
        return false;
    return !address.isInSubnet(QHostAddress(u"169.254.0.0"_s), 16);
}

QCoro::Task<QStringList> AgentService::_getLocalIPs()
{
    QStringList ips;
    try {
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& iface : interfaces) {
            for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
                if (isReportedAddress(entry.ip()))
                    ips.append(entry.ip().toString());
            }
        }
    } catch (...) {
        // What was collected so far is the answer; a missing address is not worth a failure.
    }
    co_return ips;
}

} // namespace tarvik
