#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace tarvik {

// What a started installer leaves for the next start: the outcome is reported there, the
// download folder deleted and the agent put back in the running state it had.
struct PendingUpdate {
    QString version;         // the version being installed
    QString previousVersion; // the version that started the installer
    QString folder;          // the download folder, deleted by the next start
    bool agentWasRunning = false;
};

// The program's plain (non-credential) settings: the node's identity, the user's choices and
// the record of an update in progress. Every read and write of that file goes through here, so
// the file has one writer and its key names live in one place. The root makes one and hands it
// to whoever needs it. Reads are synchronous: the choices decide what happens at a window close
// or right after the session gate, where no wait fits.
//
// The layout is the one every earlier version of the program wrote (the node identity and the
// choices as top-level keys, the pending update as a group), so an existing file is read as it
// is and nothing has to move.
class Settings final {
public:
    // iniPath empty: the user's settings of the application (the registry on Windows); tests
    // pass a file of their own.
    explicit Settings(QString iniPath = {});
    Q_DISABLE_COPY_MOVE(Settings)

    // The node's identity given to the agent; empty when none was ever made. Throws
    // PreferencesError when the file cannot be read.
    QString nodeId() const;
    bool connectAtStart() const;
    bool connectionNotices() const;
    bool trayNoticeShown() const;
    // Closing the window hides it in the tray (on) or ends the program and the agent with it.
    bool minimizeToTray() const;
    // The language picked in the settings as its code ("system", "zh_CN", "en"); empty when
    // none was ever picked.
    QString language() const;

    // Each throws PreferencesError when the settings cannot be written.
    void setNodeId(const QString& id);
    void setConnectAtStart(bool on);
    void setConnectionNotices(bool on);
    void setTrayNoticeShown(bool shown);
    void setMinimizeToTray(bool on);
    void setLanguage(const QString& code);

    // The record a started installer left, removed as it is read; nullopt when there is none.
    std::optional<PendingUpdate> takePendingUpdate();
    // Throws PreferencesError when the record cannot be written.
    void setPendingUpdate(const PendingUpdate& pending);

    // The file these settings live in; empty: the user's settings of the application.
    QString path() const { return _iniPath; }

private:
    bool _readBool(const QString& key, bool fallback) const;
    void _write(const QString& key, const QVariant& value);

    QString _iniPath;
};

} // namespace tarvik
