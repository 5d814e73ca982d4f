#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace tarvik {

class Autostart;
class Preferences;
class Settings;
class SingleInstance;
class TarvikApp;
class TrayIcon;

// How the program starts once its QApplication exists, in one place for the shipped program and
// the benchmark build: the single-instance claim and its requests (come to the front, quit), the
// user's settings and the credential store handed to the root, the language, the root window
// with its theme-following icon, the start at login (the entry handed down to the settings, and
// --minimized: the window stays in the tray while the desktop offers one), and what waits for
// the window's first picture (the tray icon).
class AppShell final {
public:
    struct Options {
        // The single-instance key; another copy under the same key is brought to the front.
        QString instanceKey = QStringLiteral("Tarvik");
        // Null: the system's credential store, as the session keeps itself there. It outlives
        // the shell.
        Preferences* preferences = nullptr;
        // Empty: the user's plain settings.
        QString settingsFile;
        // Null: this installation's entry among the desktop's start-up programs. It outlives
        // the shell.
        Autostart* autostart = nullptr;
    };

    explicit AppShell(QStringList arguments, Options options);
    explicit AppShell(QStringList arguments);
    ~AppShell();
    Q_DISABLE_COPY_MOVE(AppShell)

    // Names the application, for the settings and the messages that carry its name. Before
    // anything reads them.
    static void nameApplication();

    // Claims the single instance and starts the program. False when another copy runs: it has
    // been asked to come to the front, and this one ends without a window.
    bool start();

    // Valid once start() returned true.
    TarvikApp& window() { return *_window; }
    Settings& settings() { return *_settings; }
    // Null until the window's first picture (or, at a start at login, until start()).
    TrayIcon* tray() const { return _tray.get(); }

private:
    void _createTray();

    QStringList _arguments;
    Options _options;
    // They go in the reverse of this order. The instance goes last, so a copy that asked this
    // one to quit (an installer about to replace or remove its files and settings) learns of
    // the end only once the window, the agent service, the settings and the store are gone. The
    // tray goes before the window it watches.
    std::unique_ptr<SingleInstance> _instance;
    std::unique_ptr<Settings> _settings;
    std::unique_ptr<Preferences> _ownStore;
    std::unique_ptr<TarvikApp> _window;
    std::unique_ptr<TrayIcon> _tray;
};

} // namespace tarvik
