/*
 * Keeps the program's plain settings in QSettings, either in the system's usual place or in a
 * given ini file. Every call opens its own QSettings object, so no value is cached in Settings
 * itself. The flags are read through _readBool() with a default, and the single-value setters go
 * through _write(), which syncs and throws when the store reports an error. The pending update is
 * a group of four values, written together and removed when taken.
 */
#include "services/settings.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QSettings>

#include <memory>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

// These names are the stored format: changing one makes the values already saved under it read as
// never set.
const QString kNodeId = u"node_id"_s;
const QString kConnectAtStart = u"connect_at_start"_s;
const QString kConnectionNotices = u"connection_notices"_s;
const QString kTrayNoticeShown = u"tray_notice_shown"_s;
const QString kMinimizeToTray = u"minimize_to_tray"_s;
const QString kLanguage = u"language"_s;
const QString kPendingUpdate = u"pending_update"_s;
// This and the next three are used inside the pending_update group, so this one is stored as
// "pending_update/version".
const QString kPendingVersion = u"version"_s;
const QString kPendingPreviousVersion = u"previous_version"_s;
const QString kPendingFolder = u"folder"_s;
const QString kPendingAgentRunning = u"agent_running"_s;

std::unique_ptr<QSettings> openSettings(const QString& iniPath)
{
    // Organisation and application both "Tarvik": one file (or registry key) for every plain
    // setting, where the program has always kept them.
    return iniPath.isEmpty() ? std::make_unique<QSettings>(u"Tarvik"_s, u"Tarvik"_s)
                             : std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

// setValue() alone may leave the change in memory; sync() writes it out, and only then does
// status() tell whether that worked.
void syncOrThrow(QSettings& settings, ErrorMessage failure)
{
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw PreferencesError(std::move(failure));
}

ErrorMessage saveFailure(const QString& key)
{
    return ErrorMessage(
        ErrorKind{"tarvik::Settings", QT_TRANSLATE_NOOP("tarvik::Settings", "无法保存设置 \"%1\"")},
        {key});
}

} // namespace

Settings::Settings(QString iniPath) : _iniPath(std::move(iniPath)) {}

// Unlike the other getters this one throws when the store cannot be read, so a failure is not
// mistaken for an id that was never set, which comes back as an empty string.
QString Settings::nodeId() const
{
    const auto settings = openSettings(_iniPath);
    const QVariant value = settings->value(kNodeId);
    if (settings->status() != QSettings::NoError)
        throw PreferencesError(
            ErrorKind{"tarvik::Settings",
                      QT_TRANSLATE_NOOP("tarvik::Settings", "无法读取设置 \"%1\"")},
            {kNodeId});
    return value.toString();
}

bool Settings::connectAtStart() const
{
    return _readBool(kConnectAtStart, false);
}

bool Settings::connectionNotices() const
{
    return _readBool(kConnectionNotices, true);
}

bool Settings::trayNoticeShown() const
{
    return _readBool(kTrayNoticeShown, false);
}

bool Settings::minimizeToTray() const
{
    return _readBool(kMinimizeToTray, true);
}

// Empty when never set; surrounding spaces are dropped on reading, not in setLanguage().
QString Settings::language() const
{
    return openSettings(_iniPath)->value(kLanguage).toString().trimmed();
}

void Settings::setNodeId(const QString& id)
{
    _write(kNodeId, id);
}

void Settings::setConnectAtStart(bool on)
{
    _write(kConnectAtStart, on);
}

void Settings::setConnectionNotices(bool on)
{
    _write(kConnectionNotices, on);
}

void Settings::setTrayNoticeShown(bool shown)
{
    _write(kTrayNoticeShown, shown);
}

void Settings::setMinimizeToTray(bool on)
{
    _write(kMinimizeToTray, on);
}

void Settings::setLanguage(const QString& code)
{
    _write(kLanguage, code);
}

// Taking is reading and removing in one: a later call finds no group and returns nullopt until
// setPendingUpdate() writes a new one.
std::optional<PendingUpdate> Settings::takePendingUpdate()
{
    const auto settings = openSettings(_iniPath);
    if (!settings->childGroups().contains(kPendingUpdate))
        return std::nullopt;
    settings->beginGroup(kPendingUpdate);
    // A value missing from the group comes back as an empty string, or false for the flag; the
    // group's presence alone decides that there is a record.
    PendingUpdate pending;
    pending.version = settings->value(kPendingVersion).toString();
    pending.previousVersion = settings->value(kPendingPreviousVersion).toString();
    pending.folder = settings->value(kPendingFolder).toString();
    pending.agentWasRunning = settings->value(kPendingAgentRunning).toBool();
    // The group must be closed first: inside it, the remove() below would look for
    // "pending_update/pending_update" and leave the record in place.
    settings->endGroup();
    settings->remove(kPendingUpdate);
    settings->sync();
    return pending;
}

// Writes all four values each time, so nothing of an earlier record can mix with the new one.
void Settings::setPendingUpdate(const PendingUpdate& pending)
{
    const auto settings = openSettings(_iniPath);
    settings->beginGroup(kPendingUpdate);
    settings->setValue(kPendingVersion, pending.version);
    settings->setValue(kPendingPreviousVersion, pending.previousVersion);
    settings->setValue(kPendingFolder, pending.folder);
    settings->setValue(kPendingAgentRunning, pending.agentWasRunning);
    settings->endGroup();
    syncOrThrow(*settings,
                ErrorKind{"tarvik::UpdateInstall",
                          QT_TRANSLATE_NOOP("tarvik::UpdateInstall", "无法保存更新记录")});
}

bool Settings::_readBool(const QString& key, bool fallback) const
{
    const QVariant value = openSettings(_iniPath)->value(key);
    // Anything but a clear yes or no (a hand-edited file) counts as never set.
    if (!value.isValid())
        return fallback;
    // Compared as text because an ini file hands back strings where another store may keep a real
    // type. " True " reads as true, while "yes" gives the fallback.
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true"_s || text == u"1"_s)
        return true;
    if (text == u"false"_s || text == u"0"_s)
        return false;
    return fallback;
}

void Settings::_write(const QString& key, const QVariant& value)
{
    const auto settings = openSettings(_iniPath);
    settings->setValue(key, value);
    // The key goes into the message, so the user sees which setting was not saved.
    syncOrThrow(*settings, saveFailure(key));
}

} // namespace tarvik
