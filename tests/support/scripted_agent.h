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
    explicit ScriptedAgent(const QString& path = scriptedAgentPath()) : m_library(path)
    {
        if (!m_library.load())
            throw std::runtime_error(m_library.errorString().toStdString());
        m_queue = bind<QueueFn>("Script_QueueReply");
        m_setDefault = bind<QueueFn>("Script_SetDefaultReply");
        m_callCount = bind<CountByNameFn>("Script_CallCount");
        m_outstanding = bind<CountFn>("Script_OutstandingCount");
        m_invalidFrees = bind<CountFn>("Script_InvalidFreeCount");
        m_lastStart = bind<LastStartFn>("Script_LastStartArgument");
        m_lastLogsOffset = bind<LastOffsetFn>("Script_LastLogsOffset");
        m_reset = bind<ResetFn>("Script_Reset");
    }

    // The next reply of `exportName` ("StartAgent", "GetLogs", ...): these raw bytes.
    void queue(const char* exportName, const QByteArray& bytes)
    {
        check(m_queue(exportName, bytes.constData(), bytes.size()));
    }
    // The next reply of `exportName`: a null pointer.
    void queueNull(const char* exportName) { check(m_queue(exportName, nullptr, 0)); }
    // The reply of every later call that finds nothing queued.
    void setDefault(const char* exportName, const QByteArray& bytes)
    {
        check(m_setDefault(exportName, bytes.constData(), bytes.size()));
    }
    void setDefaultNull(const char* exportName) { check(m_setDefault(exportName, nullptr, 0)); }

    qint64 calls(const char* exportName) const { return m_callCount(exportName); }
    qint64 outstanding() const { return m_outstanding(); }
    qint64 invalidFrees() const { return m_invalidFrees(); }
    qint32 lastLogsOffset() const { return m_lastLogsOffset(); }

    // The bytes last given to StartAgent; nullopt when it got a null pointer or no call.
    std::optional<QByteArray> lastStartArgument() const
    {
        const int64_t length = m_lastStart(nullptr, 0);
        if (length < 0)
            return std::nullopt;
        QByteArray bytes(static_cast<qsizetype>(length), '\0');
        m_lastStart(bytes.data(), length);
        return bytes;
    }

    void reset() { m_reset(); }

private:
    using QueueFn = int (*)(const char*, const char*, int64_t);
    using CountByNameFn = int64_t (*)(const char*);
    using CountFn = int64_t (*)();
    using LastStartFn = int64_t (*)(char*, int64_t);
    using LastOffsetFn = int32_t (*)();
    using ResetFn = void (*)();

    template <typename Fn>
    Fn bind(const char* name)
    {
        auto fn = reinterpret_cast<Fn>(m_library.resolve(name));
        if (!fn)
            throw std::runtime_error(std::string("scripted agent lacks ") + name);
        return fn;
    }

    static void check(int rc)
    {
        if (rc != 0)
            throw std::invalid_argument("unknown export name");
    }

    QLibrary m_library;
    QueueFn m_queue = nullptr;
    QueueFn m_setDefault = nullptr;
    CountByNameFn m_callCount = nullptr;
    CountFn m_outstanding = nullptr;
    CountFn m_invalidFrees = nullptr;
    LastStartFn m_lastStart = nullptr;
    LastOffsetFn m_lastLogsOffset = nullptr;
    ResetFn m_reset = nullptr;
};

}  // namespace tarvik::test
