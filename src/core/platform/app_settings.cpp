/*
 * Keeps the user's plain choices in a QSettings store, each under a key of its own. Getters and
 * setters open the store anew through openSettings, so the object holds only the path and no value
 * that could go stale. The yes/no getters pass their default to _read, which falls back to it for
 * a missing or unclear value; the setters go through _write, which throws when the store reports
 * an error.
 */
#include "platform/app_settings.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QSettings>

#include <memory>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

const QString kConnectAtStart = u"connect_at_start"_s;
const QString kConnectionNotices = u"connection_notices"_s;
const QString kTrayNoticeShown = u"tray_notice_shown"_s;
const QString kMinimizeToTray = u"minimize_to_tray"_s;
const QString kLanguage = u"language"_s;

std::unique_ptr<QSettings> openSettings(const QString& iniPath)
{
    // The same application settings as the plain preferences (organisation and application
    // both "Tarvik"), so one file or registry key holds every plain choice.
    return iniPath.isEmpty() ? std::make_unique<QSettings>(u"Tarvik"_s, u"Tarvik"_s)
                             : std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

} // namespace

AppSettings::AppSettings(QString iniPath) : _iniPath(std::move(iniPath)) {}

AppSettings& AppSettings::instance()
{
    static AppSettings settings;
    return settings;
}

bool AppSettings::connectAtStart() const
{
    return _read(kConnectAtStart, false);
}

bool AppSettings::connectionNotices() const
{
    return _read(kConnectionNotices, true);
}

bool AppSettings::trayNoticeShown() const
{
    return _read(kTrayNoticeShown, false);
}

bool AppSettings::minimizeToTray() const
{
    return _read(kMinimizeToTray, true);
}

QString AppSettings::language() const
{
    return openSettings(_iniPath)->value(kLanguage).toString().trimmed();
}

void AppSettings::setLanguage(const QString& code)
{
    _write(kLanguage, code);
}

void AppSettings::setConnectAtStart(bool on)
{
    _write(kConnectAtStart, on);
}

void AppSettings::setConnectionNotices(bool on)
{
    _write(kConnectionNotices, on);
}

void AppSettings::setTrayNoticeShown(bool shown)
{
    _write(kTrayNoticeShown, shown);
}

void AppSettings::setMinimizeToTray(bool on)
{
    _write(kMinimizeToTray, on);
}

bool AppSettings::_read(const QString& key, bool fallback) const
{
    const QVariant value = openSettings(_iniPath)->value(key);
    // Anything but a clear yes or no (a hand-edited file) counts as never set.
    if (!value.isValid())
        return fallback;
    // Compared as text because an INI file gives a stored bool back as the string "true" or
    // "false". " TRUE " therefore reads as true, while "yes" or "2" gives the fallback.
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true"_s || text == u"1"_s)
        return true;
    if (text == u"false"_s || text == u"0"_s)
        return false;
    return fallback;
}

void AppSettings::_write(const QString& key, const QVariant& value)
{
    const auto settings = openSettings(_iniPath);
    settings->setValue(key, value);
    // Writes now instead of at some later moment: status can only report a failed write once it
    // has been tried, and the settings object is gone after this call.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        throw PreferencesError(
            QCoreApplication::translate("tarvik::AppSettings", "无法保存设置 \"%1\"").arg(key));
}

} // namespace tarvik
