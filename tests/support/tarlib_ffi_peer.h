#pragma once

#include "services/tarlib_ffi.h"

#include <QString>

namespace tarvik::test {

// What tests, the gallery and the benchmarks may do to the binding's one instance that the
// program itself never does.
class TarlibFFIPeer {
public:
    // Opens exactly this file instead of searching for the installed library (an empty path
    // restores the search). Takes effect at the next opening.
    static void useLibrary(const QString& absolutePath) { TarlibFFI::_libraryPath = absolutePath; }
    // Forgets the shared instance so that the next instance() opens anew. The library itself
    // stays loaded: an agent thread may still be running its code.
    static void reset() { TarlibFFI::_instance.reset(); }
};

} // namespace tarvik::test
