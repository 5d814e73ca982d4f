#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;
class QLockFile;

namespace tarvik {

// Keeps one running copy of the application per user: two copies would drive the same agent.
// The first copy holds a lock file and listens on a local socket that only its user can reach;
// a later copy finds the lock, asks the first one to show its window, and is told to quit.
// An installer or a script can also ask the running copy to end (askRunningCopyToQuit).
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    // key: names the lock and the socket (per user); tests pass one of their own.
    explicit SingleInstance(const QString& key = QStringLiteral("Tarvik"),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first copy (it now listens for later ones). False when another
    // copy runs; it has been asked to come to the front.
    bool claim();
    bool isPrimary() const { return _primary; }

    enum class QuitOutcome {
        NotRunning,   // no copy was running
        Ended,        // the running copy was asked to quit and has ended
        StillRunning, // a copy runs and did not end in time (or could not be asked)
    };
    // Asks the copy that runs for this key to quit and waits, at most `timeout`, until it has
    // ended. Never becomes the running copy itself, whatever happens.
    static QuitOutcome
    askRunningCopyToQuit(const QString& key = QStringLiteral("Tarvik"),
                         std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // Where the lock and the socket live; for tests and diagnostics.
    QString lockPath() const { return _lockPath; }
    QString serverName() const { return _serverName; }

signals:
    // A later copy asked this one to bring its window to the front.
    void activationRequested();
    // Someone asked this copy to end. It should end as it does when the user quits; the asker
    // learns of the end when this object is destroyed, so it should go last.
    void quitRequested();

private:
    void _listen();
    void _onConnection();
    static bool _notifyPrimary(const QString& serverName);
    static bool _lockIsHeld(const QString& lockPath);

    QString _lockPath;
    QString _serverName;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer* _server = nullptr;
    bool _primary = false;
};

} // namespace tarvik
