#pragma once

#include "platform/preferences.h"

#include <QCoroTask>

namespace tarvik::test {

// A memory store that counts the writes it carried out (a refused one is not counted).
class WriteCountingPreferences final : public Preferences {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_return co_await _memory.read(std::move(key));
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        co_await _memory.write(std::move(key), std::move(value));
        ++_writes;
    }
    QCoro::Task<> remove(QString key) override { co_await _memory.remove(std::move(key)); }

    void setFailing(bool failing) { _memory.setFailing(failing); }
    QHash<QString, QString>& values() { return _memory.values(); }
    int writeCount() const { return _writes; }

private:
    MemoryPreferences _memory;
    int _writes = 0;
};

} // namespace tarvik::test
