#pragma once

// The parts of the single-instance guard that differ between systems.

#include <QDeadlineTimer>
#include <QString>

#include <memory>
#include <optional>

class QLocalSocket;

namespace tarvik::native_instance {

struct Names {
    QString server; // the channel; empty when this user has no safe place for it
    QString lock;
};
Names namesFor(const QString& key);

// The lock that makes a copy the running one, held while the object lives.
class Lock {
public:
    explicit Lock(QString name);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    enum class Outcome {
        Taken,         // this copy now holds it
        HeldElsewhere, // another copy holds it
        Unavailable,   // it cannot be made or taken (no folder, a name taken by
                       // someone else)
    };
    Outcome take();
    // Whether another copy holds it now; looks without keeping it.
    static bool isHeldElsewhere(const QString& name);

private:
    struct State;
    QString _name;
    std::unique_ptr<State> _state;
};

// The process at the other end of a connected channel, known to run as this
// user (in this session on Windows).
class Peer {
public:
    // Nothing when the process cannot be told or runs as someone else.
    static std::optional<Peer> of(QLocalSocket& socket);
    Peer(Peer&& other) noexcept;
    Peer& operator=(Peer&&) = delete;
    ~Peer();

    // True once the process has ended; false when the deadline came first.
    bool waitForEnd(const QDeadlineTimer& deadline);

private:
    explicit Peer(qintptr handle) : _handle(handle) {}
    qintptr _handle = -1;
};

int msecsLeft(const QDeadlineTimer& deadline);

} // namespace tarvik::native_instance
