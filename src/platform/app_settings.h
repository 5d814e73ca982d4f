#pragma once

#include <QString>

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

    // Each throws PreferencesError when the settings cannot be written.
    void setConnectAtStart(bool on);
    void setConnectionNotices(bool on);
    void setTrayNoticeShown(bool shown);

    // The one instance of the process, used wherever no other was handed in.
    static AppSettings& instance();

private:
    bool _read(const QString& key, bool fallback) const;
    void _write(const QString& key, bool value);

    QString _iniPath;
};

} // namespace tarvik
