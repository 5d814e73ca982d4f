#include "platform/native_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <dlfcn.h>

namespace tarvik::native_library {

using namespace Qt::StringLiterals;

namespace {

Opened dlopenChecked(const QByteArray& name)
{
    // RTLD_LOCAL keeps the agent's symbols out of the global namespace; RTLD_NOW reports a
    // missing dependency here rather than at the first call.
    Handle handle = ::dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle)
        return {handle, {}};
    const char* reason = ::dlerror();
    return {nullptr, reason ? QString::fromLocal8Bit(reason) : u"unknown error"_s};
}

}  // namespace

Opened openFile(const QString& absolutePath)
{
    if (!QDir::isAbsolutePath(absolutePath))
        return {nullptr, u"not an absolute path: %1"_s.arg(absolutePath)};
    return dlopenChecked(QFile::encodeName(QDir::cleanPath(absolutePath)));
}

Opened openInstalled(const QString& fileName)
{
    if (QCoreApplication::instance()) {
        const QString besideApp = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(fileName);
        // A copy beside the application is the one shipped with it; when it is there but
        // broken, that is the error to report, not whatever the system may hold.
        if (QFileInfo::exists(besideApp))
            return openFile(besideApp);
    }
    // A bare name (no slash) makes the loader search only the system's directories
    // (LD_LIBRARY_PATH, the cache, the default paths), never the current one.
    if (fileName.contains(u'/'))
        return {nullptr, u"not a bare file name: %1"_s.arg(fileName)};
    return dlopenChecked(QFile::encodeName(fileName));
}

void* resolve(Handle handle, const char* name)
{
    return handle ? ::dlsym(handle, name) : nullptr;
}

void close(Handle handle)
{
    if (handle)
        ::dlclose(handle);
}

}  // namespace tarvik::native_library
