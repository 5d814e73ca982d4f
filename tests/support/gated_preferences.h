#pragma once

#include "platform/preferences.h"

#include <QList>
#include <QObject>
#include <QStringList>

namespace tarvik::test {

// An in-memory store whose reads take their value at the moment of the call but complete only
// when the test releases them, so a test can order overlapping users of the store. Writes and
// removals complete at once, unless setGatesChanges(true): then they too wait for their release
// and change the store only then, as a store that carries out requests in any order would.
// refuse() makes one operation on one key throw PreferencesError. Release everything waiting
// before the store goes away: a coroutine still waiting then would never resume.
class GatedPreferences final : public QObject, public Preferences {
    Q_OBJECT

public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    MemoryPreferences& backing() { return _backing; }

    void setGatesChanges(bool gates) { _gatesChanges = gates; }
    // operation: "read", "write" or "remove".
    void refuse(const QString& operation, const QString& key);

    // The keys of the operations still waiting, oldest first.
    QStringList waitingKeys() const;
    // Completes the waiting read at `index` (oldest first) and lets its coroutine run on.
    void release(qsizetype index);
    void releaseAll();

signals:
    void released();

private:
    struct Waiting {
        quint64 id;
        QString key;
    };
    bool _isWaiting(quint64 id) const;
    QCoro::Task<> _gate(QString key);
    void _throwIfRefused(const QString& operation, const QString& key) const;

    MemoryPreferences _backing;
    bool _gatesChanges = false;
    QStringList _refused;
    QList<Waiting> _waiting;
    quint64 _nextId = 0;
};

} // namespace tarvik::test
