/*
 * Opens DLLs with an explicit search order and looks up their exports. Both openers check the form
 * of the name, then go through load, which yields either a handle or the reason for the failure.
 * That handle serves resolve until close; addresses taken from it must not be used afterwards.
 */
#include "platform/native_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <windows.h>

namespace tarvik::native_library {

using namespace Qt::StringLiterals;

namespace {

Opened load(const QString& name, DWORD flags)
{
    HMODULE module = ::LoadLibraryExW(reinterpret_cast<LPCWSTR>(name.utf16()), nullptr, flags);
    if (module)
        return {reinterpret_cast<Handle>(module), {}};
    // Read at once, since a later API call may overwrite it.
    const DWORD code = ::GetLastError();
    // FormatMessageW allocates the buffer and stores its address here; it stays null when no
    // message is found, and code 126 then reads "error 126".
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString reason = text ? QString::fromWCharArray(text).trimmed() : u"error %1"_s.arg(code);
    if (text)
        ::LocalFree(text);
    return {nullptr, reason};
}

} // namespace

Opened openFile(const QString& absolutePath)
{
    if (!QDir::isAbsolutePath(absolutePath))
        return {nullptr, u"not an absolute path: %1"_s.arg(absolutePath)};
    // Its own dependencies come from its folder and the system, never the current directory.
    return load(QDir::toNativeSeparators(QDir::cleanPath(absolutePath)),
                LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

Opened openInstalled(const QString& fileName)
{
    if (fileName.contains(u'/') || fileName.contains(u'\\'))
        return {nullptr, u"not a bare file name: %1"_s.arg(fileName)};
    // The application's directory, then System32 and the added directories; neither the
    // current directory nor PATH.
    return load(fileName, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

void* resolve(Handle handle, const char* name)
{
    return handle ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name))
                  : nullptr;
}

void close(Handle handle)
{
    // Drops one reference, so each successful open needs its own close.
    if (handle)
        ::FreeLibrary(static_cast<HMODULE>(handle));
}

} // namespace tarvik::native_library
