#pragma once

#include <QString>

// Opening a native shared library and looking up its C functions, without the platform's plain
// search order: the current directory and PATH are never searched.
namespace tarvik::native_library {

using Handle = void*;

struct Opened {
    Handle handle = nullptr; // null when the library could not be opened
    QString error;           // why, when it could not
};

// The file `fileName` from the application's own directory when it is there, else from the
// system's library directories. Needs a QCoreApplication for the application's directory.
Opened openInstalled(const QString& fileName);

// Exactly the file at `absolutePath`; a relative path is refused.
Opened openFile(const QString& absolutePath);

// The exported symbol `name` (exact, case-sensitive), or null.
void* resolve(Handle handle, const char* name);

void close(Handle handle);

} // namespace tarvik::native_library
