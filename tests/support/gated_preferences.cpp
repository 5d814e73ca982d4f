/*
 * Lets a test decide when coroutines using an in-memory store go on. A gated operation queues an
 * id with its key and sleeps on released() until that id has left the queue; release() takes an
 * entry out and wakes the sleepers. Refusals are checked after the gate, so one added during the
 * wait still counts.
 */
#include "support/gated_preferences.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <algorithm>

namespace tarvik::test {

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<QString>> GatedPreferences::read(QString key)
{
    std::optional<QString> value = co_await _backing.read(key);
    co_await _gate(key);
    _throwIfRefused(u"read"_s, key);
    co_return value;
}

QCoro::Task<> GatedPreferences::write(QString key, QString value)
{
    if (_gatesChanges)
        co_await _gate(key);
    _throwIfRefused(u"write"_s, key);
    co_await _backing.write(key, value);
}

QCoro::Task<> GatedPreferences::remove(QString key)
{
    if (_gatesChanges)
        co_await _gate(key);
    _throwIfRefused(u"remove"_s, key);
    co_await _backing.remove(key);
}

void GatedPreferences::refuse(const QString& operation, const QString& key)
{
    _refused.append(operation + u' ' + key);
}

void GatedPreferences::_throwIfRefused(const QString& operation, const QString& key) const
{
    if (_refused.contains(operation + u' ' + key))
        throw PreferencesError(u"refused: %1 %2"_s.arg(operation, key));
}

QCoro::Task<> GatedPreferences::_gate(QString key)
{
    const quint64 id = _nextId++;
    _waiting.append({id, key});
    // The signal wakes every waiter, so each looks for its own id and sleeps again while it is
    // queued.
    while (_isWaiting(id))
        co_await qCoro(this, &GatedPreferences::released);
}

QStringList GatedPreferences::waitingKeys() const
{
    QStringList keys;
    for (const Waiting& w : _waiting)
        keys.append(w.key);
    return keys;
}

void GatedPreferences::release(qsizetype index)
{
    // Later entries move down by one, so releasing 0 twice frees the two oldest.
    _waiting.removeAt(index);
    emit released();
    // QCoro resumes signal waits through queued calls; deliver them now, so the released
    // read's coroutine has run on to its next wait when this returns.
    QCoreApplication::sendPostedEvents();
}

void GatedPreferences::releaseAll()
{
    // Coroutines resumed by release() may queue new waits, which this loop releases too.
    while (!_waiting.isEmpty())
        release(0);
}

bool GatedPreferences::_isWaiting(quint64 id) const
{
    return std::any_of(_waiting.cbegin(), _waiting.cend(),
                       [id](const Waiting& w) { return w.id == id; });
}

} // namespace tarvik::test
