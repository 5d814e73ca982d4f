#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;

namespace tarvik {

namespace native_instance {
class Lock;
} // namespace native_instance

// Keeps one running copy of the application per user session: two copies would
// drive the same agent. The first copy takes a lock and listens on a local
// channel that only its user can reach; a later copy finds the lock, asks the
// first one to show its window, and is told to quit. An installer or a script
// can also ask the running copy to end (askRunningCopyToQuit).
//
// Both are named per user session. On Windows the lock is a mutex in the
// session's own namespace and the channel a named pipe whose name carries the
// user's SID and the session id, open to that user alone. On Linux they are a
// lock file and a socket in the user's runtime folder, or in a private folder
// under the user's cache when there is no safe runtime folder. A later copy
// hands over only to a first copy that runs as the same user and answers; when
// it cannot reach one, it runs on its own rather than not at all.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    // key: names the lock and the channel; tests pass one of their own. answerWithin: how long
    // a later copy waits for the first one's answer (which comes from its event loop, once its
    // start-up is done) before it runs on its own.
    explicit SingleInstance(const QString& key = QStringLiteral("Tarvik"),
                            std::chrono::milliseconds answerWithin = std::chrono::seconds(10),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // False when a first copy runs and took the request to come to the front:
    // this copy should quit. True when this copy should run: it is the first copy
    // (and now listens for later ones), or no first copy of this user could be
    // reached.
    bool claim();
    // This copy holds the lock.
    bool isPrimary() const { return _primary; }

    enum class QuitOutcome {
        NotRunning,   // no copy was running
        Ended,        // the running copy was asked to quit and has ended
        StillRunning, // a copy runs and did not end in time (or could not be asked)
    };
    // Asks the copy that runs for this key to quit and waits, at most `timeout`,
    // until its process has ended. Never becomes the running copy itself,
    // whatever happens.
    static QuitOutcome
    askRunningCopyToQuit(const QString& key = QStringLiteral("Tarvik"),
                         std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // The channel's name (a socket path on Linux, a pipe name on Windows) and the
    // lock's (a file path on Linux, a mutex name on Windows); both empty when
    // this user has no safe place for them.
    QString serverName() const { return _serverName; }
    QString lockName() const { return _lockName; }

signals:
    // A later copy asked this one to bring its window to the front.
    void activationRequested();
    // Someone asked this copy to end. It should end as it does when the user
    // quits; the asker learns of the end when this object is destroyed and the
    // process ends, so it should go last.
    void quitRequested();

private:
    void _listen();
    void _onConnection();

    QString _serverName;
    QString _lockName;
    std::chrono::milliseconds _answerWithin;
    std::unique_ptr<native_instance::Lock> _lock;
    QLocalServer* _server = nullptr;
    bool _primary = false;
};

} // namespace tarvik
