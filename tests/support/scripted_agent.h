#pragma once

// Test-side control of the scripted agent library (tests/fixtures/scripted_agent). Header-only:
// it needs TARVIK_TEST_BIN_DIR, which only the test executables define.

#include <QByteArray>
#include <QLibrary>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

#ifndef TARVIK_TEST_BIN_DIR
#error "scripted_agent.h is for test executables, which define TARVIK_TEST_BIN_DIR"
#endif

namespace tarvik::test {

// The absolute path of a shared library built into the test binary folder, by its base name
// ("tarvik_scripted" -> .../bin/libtarvik_scripted.so).
inline QString builtLibraryPath(const QString& baseName)
{
#if defined(_WIN32)
    const QString suffix = QStringLiteral(".dll");
#elif defined(__APPLE__)
    const QString suffix = QStringLiteral(".dylib");
#else
    const QString suffix = QStringLiteral(".so");
#endif
    return QStringLiteral(TARVIK_TEST_BIN_DIR) + QStringLiteral("/lib") + baseName + suffix;
}

inline QString scriptedAgentPath()
{
    return builtLibraryPath(QStringLiteral("tarvik_scripted"));
}

class ScriptedAgent {
public:
    // Loads the library (the same loaded copy the binding opens by the same path).
    explicit ScriptedAgent(const QString& path = scriptedAgentPath()) : _library(path)
    {
        if (!_library.load())
            throw std::runtime_error(_library.errorString().toStdString());
        _queue = bind<QueueFn>("Script_QueueReply");
        _setDefault = bind<QueueFn>("Script_SetDefaultReply");
        _callCount = bind<CountByNameFn>("Script_CallCount");
        _outstanding = bind<CountFn>("Script_OutstandingCount");
        _invalidFrees = bind<CountFn>("Script_InvalidFreeCount");
        _lastStart = bind<LastStartFn>("Script_LastStartArgument");
        _lastLogsOffset = bind<LastOffsetFn>("Script_LastLogsOffset");
        _reset = bind<ResetFn>("Script_Reset");
    }

    // The next reply of `exportName` ("StartAgent", "GetLogs", ...): these raw bytes.
    void queue(const char* exportName, const QByteArray& bytes)
    {
        check(_queue(exportName, bytes.constData(), bytes.size()));
    }
    // The next reply of `exportName`: a null pointer.
    void queueNull(const char* exportName) { check(_queue(exportName, nullptr, 0)); }
    // The reply of every later call that finds nothing queued.
    void setDefault(const char* exportName, const QByteArray& bytes)
    {
        check(_setDefault(exportName, bytes.constData(), bytes.size()));
    }
    void setDefaultNull(const char* exportName) { check(_setDefault(exportName, nullptr, 0)); }

    qint64 calls(const char* exportName) const { return _callCount(exportName); }
    qint64 outstanding() const { return _outstanding(); }
    qint64 invalidFrees() const { return _invalidFrees(); }
    qint32 lastLogsOffset() const { return _lastLogsOffset(); }

    // The bytes last given to StartAgent; nullopt when it got a null pointer or no call.
    std::optional<QByteArray> lastStartArgument() const
    {
        const int64_t length = _lastStart(nullptr, 0);
        if (length < 0)
            return std::nullopt;
        QByteArray bytes(static_cast<qsizetype>(length), '\0');
        _lastStart(bytes.data(), length);
        return bytes;
    }

    void reset() { _reset(); }

private:
    using QueueFn = int (*)(const char*, const char*, int64_t);
    using CountByNameFn = int64_t (*)(const char*);
    using CountFn = int64_t (*)();
    using LastStartFn = int64_t (*)(char*, int64_t);
    using LastOffsetFn = int32_t (*)();
    using ResetFn = void (*)();

    template <typename Fn> Fn bind(const char* name)
    {
        auto fn = reinterpret_cast<Fn>(_library.resolve(name));
        if (!fn)
            throw std::runtime_error(std::string("scripted agent lacks ") + name);
        return fn;
    }

    static void check(int rc)
    {
        if (rc != 0)
            throw std::invalid_argument("unknown export name");
    }

    QLibrary _library;
    QueueFn _queue = nullptr;
    QueueFn _setDefault = nullptr;
    CountByNameFn _callCount = nullptr;
    CountFn _outstanding = nullptr;
    CountFn _invalidFrees = nullptr;
    LastStartFn _lastStart = nullptr;
    LastOffsetFn _lastLogsOffset = nullptr;
    ResetFn _reset = nullptr;
};

} // namespace tarvik::test
