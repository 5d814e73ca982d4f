#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace tarvik {

struct ErrorKind;

// A per-user store of secret text values by key: whoever owns a key decides what it holds.
// Reads of a key that was never written give std::nullopt; every other failure of the store is
// thrown as PreferencesError.
class Preferences {
public:
    virtual ~Preferences() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// One entry of the operating system's credential store per name, each read, written or removed
// whole. A read of a name that is not there gives std::nullopt; every other failure is thrown
// as PreferencesError.
class CredentialEntries {
public:
    virtual ~CredentialEntries() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    virtual QCoro::Task<> write(QString name, QString value) = 0;
    // False when there was nothing to remove. Not every store says so (the Secret Service
    // reports success either way), so false is sure and true is not.
    virtual QCoro::Task<bool> remove(QString name) = 0;
};

// The production store: every value in the operating system's credential store (QtKeychain,
// never its plain-text fallback), one entry per key unless a value is split.
class SystemPreferences final : public Preferences {
public:
    // The most one credential store entry holds of a value on Windows, in UTF-8 bytes. Below
    // 512: the keychain library, built against MinGW-w64's headers (whose blob limit reads 512,
    // not Windows' 2,560), encrypts a value of 512 bytes or more and spreads it over credential
    // attributes, which not every Windows credential store keeps (Wine's drops them and reads
    // back the first 512 bytes with no error). A smaller value is a plain credential blob.
    static constexpr qsizetype credentialPieceBytes = 511;

    // `service` names the credential store entries; tests pass their own so they never touch
    // the user's entries. `pieceBytes`: the most one entry is given of a value, 0 for no limit
    // (a value larger than that is split over several entries; split values are read whatever
    // the limit). `entries`: the credential store itself (null: the system's, through the
    // keychain library); it must outlive this store.
    explicit SystemPreferences(QString service, qsizetype pieceBytes = 0,
                               CredentialEntries* entries = nullptr);
    ~SystemPreferences() override;
    Q_DISABLE_COPY_MOVE(SystemPreferences)

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // The name of a credential store entry of `service`. The stores of Linux and macOS keep
    // the service beside the key; on Windows it becomes part of the name.
    static QString credentialEntryName(const QString& service, const QString& key);

private:
    QString _service;
    qsizetype _pieceBytes;
    std::unique_ptr<CredentialEntries> _ownEntries;
    CredentialEntries& _entries;
};

// An in-memory store, for tests and for measuring without a credential store. setFailing(true)
// makes every operation throw PreferencesError until it is switched off again.
class MemoryPreferences final : public Preferences {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    void setFailing(bool failing) { _failing = failing; }
    QHash<QString, QString>& values() { return _values; }

private:
    void _throwIfFailing(const ErrorKind& operation, const QString& key) const;

    QHash<QString, QString> _values;
    bool _failing = false;
};

} // namespace tarvik
