#include "services/update_install.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

const QString kGroup = u"pending_update"_s;

std::unique_ptr<QSettings> openSettings(const QString& path)
{
    // The program's plain settings, beside the user's other choices (see AppSettings).
    return path.isEmpty() ? std::make_unique<QSettings>(u"Tarvik"_s, u"Tarvik"_s)
                          : std::make_unique<QSettings>(path, QSettings::IniFormat);
}

} // namespace

QString UpdateInstall::installFolder()
{
    QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty())
        local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(QDir::fromNativeSeparators(local) + u"/Programs/Tarvik"_s);
}

bool UpdateInstall::isInstalledCopy()
{
#ifdef Q_OS_WIN
    const QString here = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QString installed = QFileInfo(installFolder()).canonicalFilePath();
    return !installed.isEmpty() && here.compare(installed, Qt::CaseInsensitive) == 0;
#else
    return false;
#endif
}

void UpdateInstall::savePending(const PendingUpdate& pending, const QString& settingsPath)
{
    auto settings = openSettings(settingsPath);
    settings->beginGroup(kGroup);
    settings->setValue(u"version"_s, pending.version);
    settings->setValue(u"previous_version"_s, pending.previousVersion);
    settings->setValue(u"folder"_s, pending.folder);
    settings->setValue(u"agent_running"_s, pending.agentWasRunning);
    settings->endGroup();
    settings->sync();
    if (settings->status() != QSettings::NoError)
        throw PreferencesError(tr("无法保存更新记录"));
}

std::optional<PendingUpdate> UpdateInstall::takePending(const QString& settingsPath)
{
    auto settings = openSettings(settingsPath);
    if (!settings->childGroups().contains(kGroup))
        return std::nullopt;
    settings->beginGroup(kGroup);
    PendingUpdate pending;
    pending.version = settings->value(u"version"_s).toString();
    pending.previousVersion = settings->value(u"previous_version"_s).toString();
    pending.folder = settings->value(u"folder"_s).toString();
    pending.agentWasRunning = settings->value(u"agent_running"_s).toBool();
    settings->endGroup();
    settings->remove(kGroup);
    settings->sync();
    return pending;
}

bool UpdateInstall::removeDownload(const QString& folder, const QString& tempRoot)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return true;
    const QString root =
        QFileInfo(tempRoot.isEmpty() ? QDir::tempPath() : tempRoot).canonicalFilePath();
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || root.isEmpty() || parent != root || !info.isDir() || info.isSymLink() ||
        !info.fileName().startsWith(u"tarvik-update-"_s)) {
        return false;
    }
    return QDir(info.absoluteFilePath()).removeRecursively();
}

void UpdateInstall::startInstaller(const QString& installer, const PendingUpdate& pending,
                                   const QString& settingsPath)
{
    const QString helper = QCoreApplication::applicationDirPath() + u'/' + kHelperFileName;
    const QString copy = pending.folder + u'/' + kHelperFileName;
    if (!QFile::exists(helper))
        throw Error(tr("找不到安装更新所需的 %1").arg(QDir::toNativeSeparators(helper)));
    if (!QFile::copy(helper, copy))
        throw Error(
            tr("无法复制 %1 到 %2").arg(kHelperFileName, QDir::toNativeSeparators(pending.folder)));
    savePending(pending, settingsPath);
    const QStringList arguments{QString::number(QCoreApplication::applicationPid()),
                                QDir::toNativeSeparators(installer),
                                QDir::toNativeSeparators(QCoreApplication::applicationFilePath())};
    if (!QProcess::startDetached(copy, arguments, pending.folder)) {
        takePending(settingsPath);
        throw Error(tr("无法启动 %1").arg(QDir::toNativeSeparators(copy)));
    }
}

} // namespace tarvik
