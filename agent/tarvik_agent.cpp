// The stand-in agent: enough of the real one to develop and test the application on machines
// without it. It keeps one TCP connection to the configured server open and reports whether it has
// one; it relays nothing. No Qt in here, so the library stays small and loads anywhere.

#include "tarvik_agent_api.h"

#include "agent_socket.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#ifndef TARVIK_AGENT_VERSION
#error "TARVIK_AGENT_VERSION must be defined by the build"
#endif

// The release packaging refuses any library that carries this text: the stand-in never ships.
extern const char kTarvikStandInMarker[];
const char kTarvikStandInMarker[] = "TARVIK-STAND-IN-AGENT-NOT-FOR-RELEASE";

namespace {

using namespace tarvik_agent;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::size_t kMaxLogLines = 2000;
constexpr auto kCheckInterval = 500ms;
constexpr auto kConnectTimeout = 3000ms;

// Bench mode for long runs: TARVIK_AGENT_BENCH_LOG_RATE=N makes the agent write N log lines per
// second on top of its own, the way a busy relay does. Read once per start; 0 or unset is off.
// Only this stand-in reads it: the application itself has no environment variable.
int benchLogRate()
{
    const char* value = std::getenv("TARVIK_AGENT_BENCH_LOG_RATE");
    if (!value)
        return 0;
    const long rate = std::strtol(value, nullptr, 10);
    return static_cast<int>(std::clamp<long>(rate, 0, 100'000));
}

// ---------------------------------------------------------------------------------------------
// Replies

char* copyOut(std::string_view text) noexcept
{
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) {
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
    }
    return out;
}

char* reply(const Json& value) noexcept
{
    try {
        // Log lines can carry operating-system texts in a non-UTF-8 code page; never let one
        // of those turn into an exception or an invalid reply.
        return copyOut(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (...) {
        return copyOut(R"({"error":"internal error"})");
    }
}

char* errorReply(const std::string& message) noexcept
{
    try {
        return reply(Json{{"error", message}});
    } catch (...) {
        return copyOut(R"({"error":"internal error"})");
    }
}

// ---------------------------------------------------------------------------------------------
// Configuration

struct Endpoint {
    std::string host;
    std::string port;

    std::string display() const
    {
        return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    }
};

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Host and port of an http or https URL, the port defaulting by scheme.
std::optional<Endpoint> parseServerUrl(const std::string& url)
{
    std::string rest;
    std::string port;
    if (startsWithNoCase(url, "http://")) {
        rest = url.substr(7);
        port = "80";
    } else if (startsWithNoCase(url, "https://")) {
        rest = url.substr(8);
        port = "443";
    } else {
        return std::nullopt;
    }
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);

    std::string host;
    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos)
            portText = authority.substr(colon + 1);
    }
    if (host.empty())
        return std::nullopt;
    for (const unsigned char c : host) {
        if (c <= ' ' || c == 0x7f)
            return std::nullopt;
    }
    if (!portText.empty()) {
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int value = std::stoi(portText);
        if (value < 1 || value > 65535)
            return std::nullopt;
        port = std::to_string(value);
    }
    return Endpoint{host, port};
}

struct StartRequest {
    Endpoint endpoint;
    std::string nodeId;
};

// The parsed configuration, or the text that says what is wrong with it.
struct Validated {
    std::optional<StartRequest> request;
    std::string error;
};

Validated validateConfig(const char* text)
{
    if (!text)
        return {std::nullopt, "配置为空"};
    // The parser rejects malformed UTF-8 inside strings and any stray byte outside them.
    const Json config = Json::parse(text, nullptr, false);
    if (config.is_discarded())
        return {std::nullopt, "配置不是有效的 UTF-8 JSON 文本"};
    if (!config.is_object())
        return {std::nullopt, "配置必须是 JSON 对象"};

    const auto server = config.find("server");
    std::optional<Endpoint> endpoint;
    if (server != config.end() && server->is_string())
        endpoint = parseServerUrl(server->get<std::string>());
    if (!endpoint)
        return {std::nullopt, "配置项 server 必须是带主机名的 http 或 https 地址"};

    const auto token = config.find("token");
    if (token == config.end() || !token->is_string() || token->get<std::string>().empty())
        return {std::nullopt, "配置项 token 必须是非空字符串"};

    const auto nodeId = config.find("node_id");
    if (nodeId == config.end() || !nodeId->is_string())
        return {std::nullopt, "配置项 node_id 必须是字符串"};

    const auto connectIp = config.find("connect_ip");
    if (connectIp == config.end() || !connectIp->is_array() ||
        !std::all_of(connectIp->begin(), connectIp->end(),
                     [](const Json& ip) { return ip.is_string(); }))
        return {std::nullopt, "配置项 connect_ip 必须是字符串数组"};

    const auto debug = config.find("debug");
    if (debug == config.end() || !debug->is_boolean())
        return {std::nullopt, "配置项 debug 必须是布尔值"};

    return {StartRequest{*endpoint, nodeId->get<std::string>()}, {}};
}

// ---------------------------------------------------------------------------------------------
// The agent

class Agent;
Agent& agent();

class Agent {
public:
    char* start(const char* configText)
    {
        const std::lock_guard control(_controlMutex);
        Validated config = validateConfig(configText);
        if (!config.request)
            return errorReply(config.error);
        {
            std::unique_lock lock(_mutex);
            if (_running)
                return errorReply("代理已在运行，请先停止");
        }
        // A thread that ended by itself still has to be collected before the next one.
        if (_thread.joinable())
            _thread.join();

        initSockets();
        {
            const std::lock_guard lock(_mutex);
            _stopRequested = false;
            _running = true;
            _connected = false;
            appendLine("agent started, node \"" + config.request->nodeId + "\", server " +
                       config.request->endpoint.display());
        }
        try {
            _thread = std::thread(&Agent::run, this, config.request->endpoint);
#if !defined(_WIN32)
            // Registered after everything the thread uses was made, so it runs before any of
            // that is torn down (at exit, or at the library's unloading). On Windows every
            // other thread is gone by then, and one ended there may have left a mutex locked.
            static const bool haltRegistered = std::atexit([] { agent().haltAtExit(); }) == 0;
            (void)haltRegistered;
#endif
        } catch (const std::system_error&) {
            const std::lock_guard lock(_mutex);
            _running = false;
            appendLine("agent thread could not be started");
            return errorReply("无法启动代理线程");
        }
        return reply(Json{{"status", "started"}});
    }

    char* stop()
    {
        const std::lock_guard control(_controlMutex);
        halt();
        return reply(Json{{"status", "stopped"}});
    }

    // At the process's exit, or when the library is unloaded, on systems where that happens
    // while other threads still run: an agent the application left running is stopped before
    // the static objects around it go. Nothing waits on a start or stop in progress.
    void haltAtExit()
    {
        const std::unique_lock control(_controlMutex, std::try_to_lock);
        if (control)
            halt();
    }

    char* status()
    {
        const std::lock_guard lock(_mutex);
        return reply(Json{{"running", _running}, {"connected", _connected}});
    }

    // The lines after `offset`, where an offset counts every line the agent ever wrote. Lines
    // dropped from the bounded buffer are skipped; an offset from the future gives nothing.
    char* logs(int32_t offset)
    {
        const std::lock_guard lock(_mutex);
        const int64_t first = _lineCount - static_cast<int64_t>(_lines.size());
        const int64_t from = std::clamp<int64_t>(offset, first, _lineCount);
        Json lines = Json::array();
        for (auto i = static_cast<std::size_t>(from - first); i < _lines.size(); ++i)
            lines.push_back(_lines[i]);
        return reply(Json{{"logs", std::move(lines)}, {"offset", _lineCount}});
    }

private:
    // Caller holds _controlMutex.
    void halt()
    {
        {
            const std::lock_guard lock(_mutex);
            _stopRequested = true;
        }
        _wake.notify_all();
        if (_thread.joinable())
            _thread.join();
        const std::lock_guard lock(_mutex);
        _running = false;
        _connected = false;
    }

    // Caller holds _mutex.
    void appendLine(std::string line)
    {
        _lines.push_back(std::move(line));
        ++_lineCount;
        while (_lines.size() > kMaxLogLines)
            _lines.pop_front();
    }

    void log(std::string line)
    {
        const std::lock_guard lock(_mutex);
        appendLine(std::move(line));
    }

    bool stopRequested()
    {
        const std::lock_guard lock(_mutex);
        return _stopRequested;
    }

    void setConnected(bool connected)
    {
        const std::lock_guard lock(_mutex);
        _connected = connected;
    }

    void run(Endpoint endpoint)
    {
        const std::string where = endpoint.display();
        Socket socket = kNoSocket;
        std::string lastFailure;
        const int benchRate = benchLogRate();
        const auto benchStart = std::chrono::steady_clock::now();
        int64_t benchWritten = 0;
        log("connecting to " + where);
        while (!stopRequested()) {
            if (benchRate > 0) {
                const auto elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - benchStart)
                        .count();
                const auto due = static_cast<int64_t>(elapsed * benchRate);
                const std::lock_guard lock(_mutex);
                for (; benchWritten < due; ++benchWritten)
                    appendLine("bench line " + std::to_string(benchWritten) +
                               ": relayed 1448 bytes from 10.0.0.2:51234 to 10.0.0.1:443");
            }
            if (socket == kNoSocket) {
                std::string failure;
                socket = connectTo(
                    endpoint.host, endpoint.port, kConnectTimeout,
                    [this] { return stopRequested(); }, failure);
                if (socket != kNoSocket) {
                    setConnected(true);
                    log("connected to " + where);
                    lastFailure.clear();
                } else if (!stopRequested() && failure != lastFailure) {
                    // Only a new reason is written, so a server that stays away fills no log.
                    log("connection to " + where + " failed: " + failure);
                    lastFailure = failure;
                }
            } else if (std::string reason; !stillOpen(socket, reason)) {
                closeSocket(socket);
                socket = kNoSocket;
                setConnected(false);
                log("connection lost: " + reason);
                log("connecting to " + where);
            }
            std::unique_lock lock(_mutex);
            _wake.wait_for(lock, benchRate > 0 ? std::chrono::milliseconds(20) : kCheckInterval,
                           [this] { return _stopRequested; });
        }
        if (socket != kNoSocket)
            closeSocket(socket);
        const std::lock_guard lock(_mutex);
        _connected = false;
        appendLine("agent stopped");
    }

    std::mutex _controlMutex; // one start or stop at a time
    std::mutex _mutex;        // everything below
    std::condition_variable _wake;
    std::thread _thread;
    bool _running = false;
    bool _connected = false;
    bool _stopRequested = false;
    std::deque<std::string> _lines;
    int64_t _lineCount = 0;
};

// Never destroyed: the application may exit with the agent still running, and a destructor
// would then have to join (or, with a joinable std::thread, terminate) during process exit.
// On Windows the thread simply ends with the process; elsewhere an exit handler stops it first
// (see start()).
Agent& agent()
{
    static Agent* const instance = new Agent;
    return *instance;
}

} // namespace

extern "C" {

char* StartAgent(const char* configJson)
{
    try {
        // The agent thread runs this module's code: it must never be unloaded under it.
        pinModule(reinterpret_cast<const void*>(&StartAgent));
        return agent().start(configJson);
    } catch (...) {
        return errorReply("代理启动失败");
    }
}

char* StopAgent(void)
{
    try {
        return agent().stop();
    } catch (...) {
        return errorReply("代理停止失败");
    }
}

char* GetStatus(void)
{
    try {
        return agent().status();
    } catch (...) {
        return errorReply("无法读取代理状态");
    }
}

char* GetLogs(int32_t offset)
{
    try {
        return agent().logs(offset);
    } catch (...) {
        return errorReply("无法读取代理日志");
    }
}

char* GetVersion(void)
{
    return copyOut(TARVIK_AGENT_VERSION);
}

void FreeCString(char* text)
{
    std::free(text);
}

} // extern "C"
