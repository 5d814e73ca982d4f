#include "services/tarlib_ffi.h"

#include "platform/app_constants.h"
#include "platform/errors.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringDecoder>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>

namespace tarvik {

using namespace Qt::StringLiterals;

std::unique_ptr<TarlibFFI> TarlibFFI::_instance;
QString TarlibFFI::_libraryPath;

namespace {

struct FreeWithFree {
    void operator()(char* p) const { std::free(p); }
};

template <typename Fn> Fn bind(native_library::Handle lib, const char* name)
{
    // The C ABI hands out plain function addresses; this cast is how every loader binds them.
    return reinterpret_cast<Fn>(native_library::resolve(lib, name));
}

constexpr ErrorKind kMissingExport{"tarvik::TarlibFFI",
                                   QT_TRANSLATE_NOOP("tarvik::TarlibFFI", "代理库缺少导出函数 %1")};
constexpr ErrorKind kCannotLoad{"tarvik::TarlibFFI",
                                QT_TRANSLATE_NOOP("tarvik::TarlibFFI", "无法加载代理库 %1: %2")};
constexpr ErrorKind kNullReply{"tarvik::TarlibFFI",
                               QT_TRANSLATE_NOOP("tarvik::TarlibFFI", "代理库的 %1 返回了空指针")};
constexpr ErrorKind kInvalidUtf8{
    "tarvik::TarlibFFI",
    QT_TRANSLATE_NOOP("tarvik::TarlibFFI", "代理库的 %1 返回了无效的 UTF-8 文本")};
constexpr ErrorKind kNotJson{"tarvik::TarlibFFI",
                             QT_TRANSLATE_NOOP("tarvik::TarlibFFI", "代理库的 %1 返回的不是 JSON")};
constexpr ErrorKind kNotObject{
    "tarvik::TarlibFFI",
    QT_TRANSLATE_NOOP("tarvik::TarlibFFI", "代理库的 %1 返回的不是 JSON 对象")};
constexpr ErrorKind kConfigNotUtf8{
    "tarvik::TarlibFFI", QT_TRANSLATE_NOOP("tarvik::TarlibFFI", "代理配置含有无效的 UTF-8 文本")};

} // namespace

TarlibFFI& TarlibFFI::instance()
{
    if (!_instance)
        _instance.reset(new TarlibFFI()); // throws before anything is stored
    return *_instance;
}

TarlibFFI::TarlibFFI() : _lib(_loadLibrary())
{
    _startAgent = bind<StartAgentFn>(_lib, "StartAgent");
    _stopAgent = bind<NoArgFn>(_lib, "StopAgent");
    _getStatus = bind<NoArgFn>(_lib, "GetStatus");
    _getLogs = bind<GetLogsFn>(_lib, "GetLogs");
    _getVersion = bind<NoArgFn>(_lib, "GetVersion");
    _freeCString = bind<FreeCStringFn>(_lib, "FreeCString");

    const char* missing = !_startAgent    ? "StartAgent"
                          : !_stopAgent   ? "StopAgent"
                          : !_getStatus   ? "GetStatus"
                          : !_getLogs     ? "GetLogs"
                          : !_getVersion  ? "GetVersion"
                          : !_freeCString ? "FreeCString"
                                          : nullptr;
    if (missing) {
        // Nothing of it has run yet, so unloading it again is safe.
        native_library::close(_lib);
        throw NativeLibraryError(kMissingExport, {QString::fromLatin1(missing)});
    }
}

// The library stays loaded until the process ends: the agent may still be running inside it.
TarlibFFI::~TarlibFFI() = default;

native_library::Handle TarlibFFI::_loadLibrary()
{
    const QString& path = _libraryPath;
    const native_library::Opened opened =
        path.isEmpty() ? native_library::openInstalled(agentLibraryFileName())
                       : native_library::openFile(path);
    if (!opened.handle) {
        throw NativeLibraryError(kCannotLoad,
                                 {path.isEmpty() ? agentLibraryFileName() : path, opened.error});
    }
    return opened.handle;
}

QString TarlibFFI::_callAndFree(char* pointer, const char* exportName)
{
    if (!pointer)
        throw NativeLibraryError(kNullReply, {QString::fromLatin1(exportName)});
    // Copied and handed back before anything can fail, so every reply is freed exactly once.
    const QByteArray bytes(pointer);
    _freeCString(pointer);

    // Strict: QString::fromUtf8 would quietly turn malformed bytes into U+FFFD. An initial BOM
    // is kept, so the text comes back exactly as sent.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(kInvalidUtf8, {QString::fromLatin1(exportName)});
    return text;
}

nlohmann::json TarlibFFI::_callForObject(char* pointer, const char* exportName)
{
    const QByteArray utf8 = _callAndFree(pointer, exportName).toUtf8();
    nlohmann::json reply = nlohmann::json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    if (reply.is_discarded())
        throw FormatError(kNotJson, {QString::fromLatin1(exportName)});
    if (!reply.is_object())
        throw FormatError(kNotObject, {QString::fromLatin1(exportName)});
    return reply;
}

nlohmann::json TarlibFFI::startAgent(const nlohmann::ordered_json& config)
{
    std::string text;
    try {
        text = config.dump();
    } catch (const nlohmann::json::exception&) {
        throw FormatError(kConfigNotUtf8);
    }
    // The buffer is ours: allocated on the native heap for the call, released on every path
    // once the reply has been dealt with.
    const std::unique_ptr<char, FreeWithFree> buffer(
        static_cast<char*>(std::malloc(text.size() + 1)));
    if (!buffer)
        throw std::bad_alloc();
    std::memcpy(buffer.get(), text.data(), text.size());
    buffer.get()[text.size()] = '\0';
    return _callForObject(_startAgent(buffer.get()), "StartAgent");
}

nlohmann::json TarlibFFI::stopAgent()
{
    return _callForObject(_stopAgent(), "StopAgent");
}

nlohmann::json TarlibFFI::getStatus()
{
    return _callForObject(_getStatus(), "GetStatus");
}

nlohmann::json TarlibFFI::getLogs(qint64 offset)
{
    // Offsets come from the library's own replies; one beyond the 32-bit range would wrap round
    // to a negative number, so it is held at the edge instead.
    const auto narrowed = static_cast<std::int32_t>(
        std::clamp<qint64>(offset, std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max()));
    return _callForObject(_getLogs(narrowed), "GetLogs");
}

QString TarlibFFI::getVersion()
{
    return _callAndFree(_getVersion(), "GetVersion");
}

} // namespace tarvik
