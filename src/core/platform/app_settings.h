#pragma once

#include <QString>
#include <QVariant>

namespace tarvik {

// The plain (non-credential) choices of the user that the program reads synchronously: they
// decide what happens at a window close or right after the session gate, where no wait fits.
// They live in the same per-user settings as the other plain preferences.
class AppSettings {
public:
    // iniPath empty: the user's settings of the application; tests pass a file of their own.
    explicit AppSettings(QString iniPath = {});

    bool connectAtStart() const;
    bool connectionNotices() const;
    bool trayNoticeShown() const;
    // Closing the window hides it in the tray (on) or ends the program and the agent with it.
    bool minimizeToTray() const;
    // The language picked in the settings as its code ("system", "zh_CN", "en"); empty when
    // none was ever picked.
    QString language() const;

    // Each throws PreferencesError when the settings cannot be written.
    void setConnectAtStart(bool on);
    void setConnectionNotices(bool on);
    void setTrayNoticeShown(bool shown);
    void setMinimizeToTray(bool on);
    void setLanguage(const QString& code);

    // The file these settings live in; empty: the user's settings of the application.
    QString settingsPath() const { return _iniPath; }

    // The one instance of the process, used wherever no other was handed in.
    static AppSettings& instance();

private:
    bool _read(const QString& key, bool fallback) const;
    void _write(const QString& key, const QVariant& value);

    QString _iniPath;
};

} // namespace tarvik
