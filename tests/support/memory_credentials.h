#pragma once

#include "platform/errors.h"
#include "platform/preferences.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace tarvik::test {

// A credential store in memory, one entry per name. refuse() makes every later operation of
// one kind ("read", "write", "remove") on the names a pattern matches throw PreferencesError.
class MemoryCredentials final : public CredentialEntries {
public:
    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        _throwIfRefused(QStringLiteral("read"), name);
        const auto it = values.constFind(name);
        co_return it == values.cend() ? std::nullopt : std::optional(*it);
    }
    QCoro::Task<> write(QString name, QString value) override
    {
        _throwIfRefused(QStringLiteral("write"), name);
        values.insert(name, value);
        co_return;
    }
    QCoro::Task<bool> remove(QString name) override
    {
        _throwIfRefused(QStringLiteral("remove"), name);
        co_return values.remove(name) > 0;
    }

    void refuse(const QString& operation, const QString& namePattern)
    {
        _refused.append(
            {operation, QRegularExpression(QRegularExpression::anchoredPattern(namePattern))});
    }
    void acceptAll() { _refused.clear(); }

    // The names stored, sorted.
    QStringList names() const
    {
        QStringList list = values.keys();
        list.sort();
        return list;
    }

    QHash<QString, QString> values;

private:
    void _throwIfRefused(const QString& operation, const QString& name) const
    {
        for (const auto& [op, pattern] : _refused) {
            if (op == operation && pattern.match(name).hasMatch())
                throw PreferencesError(QStringLiteral("refused: %1 %2").arg(operation, name));
        }
    }

    QList<std::pair<QString, QRegularExpression>> _refused;
};

} // namespace tarvik::test
