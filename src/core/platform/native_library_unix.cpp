#include "platform/native_library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <dlfcn.h>
#if defined(__linux__)
#include <elf.h>
#endif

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

#if defined(__linux__)
// The loader maps every loadable segment at the size the file's headers claim and faults
// (SIGBUS) when the file is shorter, as a copy cut off halfway is: such a file must be refused
// before it is handed to dlopen. Anything else that is wrong with the file dlopen reports itself.
QString truncatedElf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const quint64 size = static_cast<quint64>(file.size());
    Elf64_Ehdr header;
    if (file.read(reinterpret_cast<char*>(&header), sizeof header) != sizeof header ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
        return {};
    const quint64 tableEnd = header.e_phoff + quint64(header.e_phnum) * sizeof(Elf64_Phdr);
    if (header.e_phoff > size || tableEnd > size)
        return u"the file is cut short: its program headers lie past its end"_s;
    file.seek(static_cast<qint64>(header.e_phoff));
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (file.read(reinterpret_cast<char*>(&segment), sizeof segment) != sizeof segment)
            return u"the file cannot be read"_s;
        if (segment.p_type == PT_LOAD &&
            (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
            return u"the file is cut short: a segment lies past its end"_s;
    }
    return {};
}
#endif

} // namespace

Opened openFile(const QString& absolutePath)
{
    if (!QDir::isAbsolutePath(absolutePath))
        return {nullptr, u"not an absolute path: %1"_s.arg(absolutePath)};
    const QString path = QDir::cleanPath(absolutePath);
#if defined(__linux__)
    if (const QString problem = truncatedElf(path); !problem.isEmpty())
        return {nullptr, path + u": "_s + problem};
#endif
    return dlopenChecked(QFile::encodeName(path));
}

Opened openInstalled(const QString& fileName)
{
    if (QCoreApplication::instance()) {
        const QString besideApp =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(fileName);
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

} // namespace tarvik::native_library
