#include "support/gated_preferences.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <algorithm>

namespace tarvik::test {

QCoro::Task<std::optional<QString>> GatedPreferences::read(QString key)
{
    std::optional<QString> value = co_await m_backing.read(key);
    const quint64 id = m_nextId++;
    m_waiting.append({id, key});
    while (isWaiting(id))
        co_await qCoro(this, &GatedPreferences::released);
    co_return value;
}

QCoro::Task<> GatedPreferences::write(QString key, QString value)
{
    co_await m_backing.write(key, value);
}

QCoro::Task<> GatedPreferences::remove(QString key)
{
    co_await m_backing.remove(key);
}

QStringList GatedPreferences::waitingKeys() const
{
    QStringList keys;
    for (const Waiting& w : m_waiting)
        keys.append(w.key);
    return keys;
}

void GatedPreferences::release(qsizetype index)
{
    m_waiting.removeAt(index);
    emit released();
    // QCoro resumes signal waits through queued calls; deliver them now, so the released
    // read's coroutine has run on to its next wait when this returns.
    QCoreApplication::sendPostedEvents();
}

void GatedPreferences::releaseAll()
{
    while (!m_waiting.isEmpty())
        release(0);
}

bool GatedPreferences::isWaiting(quint64 id) const
{
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(), [id](const Waiting& w) { return w.id == id; });
}

}  // namespace tarvik::test
