#pragma once

#include "platform/native_library.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace tarvik {

// The process's one gate to the native agent library. Every call is synchronous and made from
// the user-interface thread. Each reply string is copied, handed back through FreeCString
// exactly once and then decoded strictly: a null reply is a NativeLibraryError, malformed UTF-8,
// text that is not JSON or JSON that is not an object a FormatError.
class TarlibFFI final {
public:
    // The shared instance; opens the library on first use. Throws NativeLibraryError when the
    // library cannot be opened or lacks an export, and then keeps nothing, so the next call
    // starts over.
    static TarlibFFI& instance();

    ~TarlibFFI();
    Q_DISABLE_COPY_MOVE(TarlibFFI)

    nlohmann::json startAgent(const nlohmann::ordered_json& config);
    nlohmann::json stopAgent();
    nlohmann::json getStatus();
    nlohmann::json getLogs(qint64 offset); // passed on as a signed 32-bit integer
    QString getVersion();                  // the text as the library gives it, not JSON

    // Test-only: open exactly this file instead of searching for the installed library
    // (an empty path restores the search). Takes effect at the next opening.
    static void setLibraryPathForTesting(const QString& absolutePath);
    // Test-only: forget the shared instance so that the next instance() opens anew. The library
    // itself stays loaded: an agent thread may still be running its code.
    static void resetForTesting();

private:
    using StartAgentFn = char* (*)(const char*);
    using NoArgFn = char* (*)();
    using GetLogsFn = char* (*)(std::int32_t);
    using FreeCStringFn = void (*)(char*);

    TarlibFFI(); // binds everything or throws
    static native_library::Handle _loadLibrary();
    QString _callAndFree(char* pointer, const char* exportName);
    nlohmann::json _callForObject(char* pointer, const char* exportName);

    static std::unique_ptr<TarlibFFI> _instance;

    native_library::Handle _lib = nullptr;
    StartAgentFn _startAgent = nullptr;
    NoArgFn _stopAgent = nullptr;
    NoArgFn _getStatus = nullptr;
    GetLogsFn _getLogs = nullptr;
    NoArgFn _getVersion = nullptr;
    FreeCStringFn _freeCString = nullptr;
};

} // namespace tarvik
