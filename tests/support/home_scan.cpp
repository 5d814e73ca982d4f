/*
 * Walks the home folder, passes each path through a filter that tests can also call, and reads the
 * remaining files whole to look for the text's bytes. Files that cannot be opened are skipped. On
 * Windows, registry hits join the same list.
 */
#include "support/home_scan.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#if defined(Q_OS_WIN)
#include <QSettings>
#endif

using namespace Qt::StringLiterals;

namespace tarvik::test {

namespace {

bool isBelow(const QString& path, const QString& dir)
{
    // The closing slash keeps /home/anna from counting as below /home/ann; a folder is not below
    // itself either.
    const QString base = QDir::cleanPath(QDir(dir).absolutePath()) + u'/';
    return QDir::cleanPath(QDir(path).absolutePath()).startsWith(base, Qt::CaseInsensitive);
}

bool holds(const QByteArray& content, const QString& needle)
{
    // Two bytes per UTF-16 unit in the machine's order: "ab" is 61 00 62 00 on little-endian.
    const QByteArray utf16(reinterpret_cast<const char*>(needle.utf16()), needle.size() * 2);
    return content.contains(needle.toUtf8()) || content.contains(utf16);
}

} // namespace

bool isScannedForSecrets(const QString& path)
{
    if (!isBelow(path, QDir::homePath()))
        return false;
    if (path.contains(u"/.local/share/keyrings/"_s))
        return false;
    const QString temp = QDir::tempPath();
    // With home /tmp/h and temp /tmp, the temporary folder is not below home, so files under
    // /tmp/h are still scanned.
    return !(isBelow(temp, QDir::homePath()) && isBelow(path, temp));
}

QStringList filesUnderHomeContaining(const QString& needle)
{
    QStringList hits;
    QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!isScannedForSecrets(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (holds(file.readAll(), needle))
            hits << path;
    }
#if defined(Q_OS_WIN)
    // The program's settings (and the tests' stores, named Tarvik...) live in the registry.
    QSettings software(u"HKEY_CURRENT_USER\\Software"_s, QSettings::NativeFormat);
    for (const QString& group : software.childGroups()) {
        if (!group.startsWith(u"Tarvik"_s, Qt::CaseInsensitive))
            continue;
        // Without the matching endGroup() the next group would be looked up inside this one.
        software.beginGroup(group);
        for (const QString& key : software.allKeys()) {
            const QVariant value = software.value(key);
            if (holds(value.toByteArray(), needle) || value.toString().contains(needle))
                hits << u"HKEY_CURRENT_USER\\Software\\"_s + group + u'\\' + key;
        }
        software.endGroup();
    }
#endif
    return hits;
}

} // namespace tarvik::test
