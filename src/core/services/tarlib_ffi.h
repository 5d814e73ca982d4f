#pragma once

#include "platform/native_library.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace tarvik {

namespace test {
class TarlibFFIPeer;
}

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

private:
    using StartAgentFn = char* (*)(const char*);
    using NoArgFn = char* (*)();
    using GetLogsFn = char* (*)(std::int32_t);
    using FreeCStringFn = void (*)(char*);

    TarlibFFI(); // binds everything or throws
    static native_library::Handle _loadLibrary();
    QString _callAndFree(char* pointer, const char* exportName);
    nlohmann::json _callForObject(char* pointer, const char* exportName);

    // Tests, the gallery and the benchmarks open a library file of their own through their peer
    // (tests/support/tarlib_ffi_peer.h); the program itself always searches.
    friend class test::TarlibFFIPeer;
    static std::unique_ptr<TarlibFFI> _instance;
    static QString _libraryPath; // empty: the installed library, searched for

    native_library::Handle _lib = nullptr;
    StartAgentFn _startAgent = nullptr;
    NoArgFn _stopAgent = nullptr;
    NoArgFn _getStatus = nullptr;
    GetLogsFn _getLogs = nullptr;
    NoArgFn _getVersion = nullptr;
    FreeCStringFn _freeCString = nullptr;
};

} // namespace tarvik
