/*
 * Locates the per-user install folder, tells whether the running program sits in it, hands an
 * installer to a detached helper process, and deletes download folders. installFolder() supplies
 * the path that isInstalledCopy() compares with the program's own. startInstaller() copies the
 * helper before it writes the pending record, and writes the record before it starts the process,
 * so a failure at any step throws with no record left. removeDownload() checks where a folder lies
 * and what it is called before it deletes anything.
 */
#include "services/update_install.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tarvik {

using namespace Qt::StringLiterals;

QString UpdateInstall::installFolder()
{
    QString local = qEnvironmentVariable("LOCALAPPDATA");
    // An unset variable and an empty one both read as empty here, so both use Qt's generic data
    // location.
    if (local.isEmpty())
        local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(QDir::fromNativeSeparators(local) + u"/Programs/Tarvik"_s);
}

bool UpdateInstall::isInstalledCopy()
{
#ifdef Q_OS_WIN
    // Canonical paths resolve links and are empty for a folder that does not exist, so without an
    // install folder the answer is false.
    const QString here = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QString installed = QFileInfo(installFolder()).canonicalFilePath();
    return !installed.isEmpty() && here.compare(installed, Qt::CaseInsensitive) == 0;
#else
    return false;
#endif
}

bool UpdateInstall::removeDownload(const QString& folder, const QString& tempRoot)
{
    const QFileInfo info(folder);
    // A folder already gone counts as removed, so a repeated call succeeds.
    if (!info.exists())
        return true;
    const QString root =
        QFileInfo(tempRoot.isEmpty() ? QDir::tempPath() : tempRoot).canonicalFilePath();
    // Only a direct child of the root passes: with root /tmp, /tmp/tarvik-update-1 has parent /tmp
    // and is accepted, while /tmp/x/tarvik-update-1 has parent /tmp/x and is refused.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || root.isEmpty() || parent != root || !info.isDir() || info.isSymLink() ||
        !info.fileName().startsWith(u"tarvik-update-"_s)) {
        return false;
    }
    return QDir(info.absoluteFilePath()).removeRecursively();
}

void UpdateInstall::startInstaller(const QString& installer, const PendingUpdate& pending,
                                   Settings& settings)
{
    const QString helper = QCoreApplication::applicationDirPath() + u'/' + kHelperFileName;
    const QString copy = pending.folder + u'/' + kHelperFileName;
    if (!QFile::exists(helper))
        throw Error(
            ErrorKind{"tarvik::UpdateInstall",
                      QT_TRANSLATE_NOOP("tarvik::UpdateInstall", "找不到安装更新所需的 %1")},
            {QDir::toNativeSeparators(helper)});
    // QFile::copy never overwrites, so a helper already present in the folder ends here with an
    // error too.
    if (!QFile::copy(helper, copy))
        throw Error(ErrorKind{"tarvik::UpdateInstall",
                              QT_TRANSLATE_NOOP("tarvik::UpdateInstall", "无法复制 %1 到 %2")},
                    {kHelperFileName, QDir::toNativeSeparators(pending.folder)});
    // Recorded before the start because the caller quits right after it.
    settings.setPendingUpdate(pending);
    const QStringList arguments{QString::number(QCoreApplication::applicationPid()),
                                QDir::toNativeSeparators(installer),
                                QDir::toNativeSeparators(QCoreApplication::applicationFilePath())};
    if (!QProcess::startDetached(copy, arguments, pending.folder)) {
        // Takes the record back, or the next start would report an update that never ran.
        settings.takePendingUpdate();
        throw Error(ErrorKind{"tarvik::UpdateInstall",
                              QT_TRANSLATE_NOOP("tarvik::UpdateInstall", "无法启动 %1")},
                    {QDir::toNativeSeparators(copy)});
    }
}

} // namespace tarvik
