#include "platform/preferences.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QLibrary>
#include <QStringList>
#include <exception>
#include <memory>
#include <qt6keychain/keychain.h>
#include <type_traits>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename Job>
std::unique_ptr<Job, DeleteLater> makeJob(const QString& service, const QString& key)
{
    std::unique_ptr<Job, DeleteLater> job(new Job(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(SystemPreferences::credentialEntryName(service, key));
    return job;
}

// libsecret, through which the keychain library reaches the Secret Service on Linux, keeps one
// connection to the service for the whole process, together with the session it opened there on
// first use. A keyring daemon that is restarted under the running program does not know that
// session: every save and every read of a secret then fails ("the session does not exist") until
// the program restarts, since nothing in the process ever drops the connection. Dropping it makes
// the next job connect and open a session afresh. False where there is no such connection to
// drop (other systems, or no libsecret).
bool dropSecretServiceConnection()
{
#if defined(Q_OS_LINUX)
    // The library the keychain library opens at run time: the same one is found here, and the
    // program gains no link-time dependency on it.
    static const QFunctionPointer disconnect =
        QLibrary(u"secret-1"_s, 0).resolve("secret_service_disconnect");
    if (!disconnect)
        return false;
    disconnect();
    return true;
#else
    return false;
#endif
}

// What a store was asked to do, named in its failures.
constexpr ErrorKind kRead{"tarvik::Preferences", QT_TRANSLATE_NOOP("tarvik::Preferences", "读取")};
constexpr ErrorKind kSave{"tarvik::Preferences", QT_TRANSLATE_NOOP("tarvik::Preferences", "保存")};
constexpr ErrorKind kRemove{"tarvik::Preferences",
                            QT_TRANSLATE_NOOP("tarvik::Preferences", "删除")};
constexpr ErrorKind kCredentialRefused{
    "tarvik::Preferences", QT_TRANSLATE_NOOP("tarvik::Preferences", "无法%1凭据 \"%2\": %3")};

// Runs a keychain job for `key` to its end on the event loop and returns it, or throws its error,
// unless it is "not found" and that is tolerated. A write job stores `value`. A job that fails for
// a reason other than a missing entry or a refused access is run once more on a fresh connection,
// since the store's daemon may have been restarted since the last job (each daemon words that
// differently, so its message is not looked at). Every job sets, reads or removes one whole
// entry, so running one twice leaves nothing half done. Parameters are values: they are used
// after the suspensions.
template <typename Job>
QCoro::Task<std::unique_ptr<Job, DeleteLater>> runJob(QString service, QString key,
                                                      ErrorKind operation, bool toleratesNotFound,
                                                      QString value = {})
{
    for (bool retried = false;; retried = true) {
        std::unique_ptr<Job, DeleteLater> job = makeJob<Job>(service, key);
        if constexpr (std::is_same_v<Job, QKeychain::WritePasswordJob>)
            job->setTextData(value);
        job->start();
        co_await qCoro(static_cast<QKeychain::Job*>(job.get()), &QKeychain::Job::finished);
        const QKeychain::Error error = job->error();
        if (error == QKeychain::NoError || (toleratesNotFound && error == QKeychain::EntryNotFound))
            co_return job;
        if (!retried && error == QKeychain::OtherError && dropSecretServiceConnection())
            continue;
        throw PreferencesError(kCredentialRefused, {operation, key, job->errorString()});
    }
}

// Windows promises 2,560 bytes per credential, Wine's store keeps 512 of them, and a store that
// spreads a larger value over attributes may hand back a shortened one without a word (Wine
// does). So there the store is never given a piece larger than 512 bytes: a larger value is
// split by us over several entries. The first entry then starts with a header that records the
// number of entries, the total length and a digest, so a missing, stale or shortened piece is
// found on reading instead of being returned as a shorter value.
// Room for the header in the first entry: marker, two numbers, a hex digest and a run.
constexpr qsizetype headerReserve = 128;
const QString splitPrefix = u"tarvik-split/"_s;
// Far beyond any real value; keeps a damaged header from starting an endless walk.
constexpr qsizetype maxPieces = 4096;

qsizetype utf8Length(char16_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    return 3;
}

// Splits `value` into pieces whose UTF-8 form is at most `budget` bytes (the first at most
// `firstBudget`), never between the two halves of a surrogate pair.
QStringList splitPieces(const QString& value, qsizetype firstBudget, qsizetype budget)
{
    QStringList pieces;
    qsizetype start = 0;
    qsizetype bytes = 0;
    qsizetype limit = firstBudget;
    for (qsizetype i = 0; i < value.size();) {
        const bool pair = QChar::isHighSurrogate(value[i].unicode()) && i + 1 < value.size() &&
                          QChar::isLowSurrogate(value[i + 1].unicode());
        const qsizetype units = pair ? 2 : 1;
        const qsizetype length = pair ? 4 : utf8Length(value[i].unicode());
        if (bytes + length > limit) {
            pieces.append(value.mid(start, i - start));
            start = i;
            bytes = 0;
            limit = budget;
        }
        bytes += length;
        i += units;
    }
    pieces.append(value.mid(start));
    return pieces;
}

QByteArray digestOf(const QByteArray& utf8)
{
    return QCryptographicHash::hash(utf8, QCryptographicHash::Sha256).toHex();
}

// The system's credential store, through the keychain library.
class KeychainEntries final : public CredentialEntries {
public:
    explicit KeychainEntries(QString service) : _service(std::move(service)) {}

    QCoro::Task<std::optional<QString>> read(QString name) override
    {
        const auto job = co_await runJob<QKeychain::ReadPasswordJob>(_service, name, kRead, true);
        if (job->error() == QKeychain::EntryNotFound)
            co_return std::nullopt;
        co_return job->textData();
    }

    QCoro::Task<> write(QString name, QString value) override
    {
        co_await runJob<QKeychain::WritePasswordJob>(_service, name, kSave, false, value);
    }

    QCoro::Task<bool> remove(QString name) override
    {
        const auto job =
            co_await runJob<QKeychain::DeletePasswordJob>(_service, name, kRemove, true);
        co_return job->error() != QKeychain::EntryNotFound;
    }

private:
    QString _service;
};

// Pieces removed without knowing they exist, when the store cannot be read to find out.
constexpr qsizetype blindPieces = 64;

// The runs of pieces a split value may use: "" names `key.1`, `key.2`, ... (the first form);
// "a" and "b" name `key.a1`, ... and `key.b1`, ... A new split value goes to the run the
// stored one does not use, so the stored value stays whole until the new first entry replaces
// it.
const QStringList pieceRuns = {QString(), u"a"_s, u"b"_s};

QString pieceKey(const QString& key, const QString& run, qsizetype index)
{
    return index == 0 ? key : key + u'.' + run + QString::number(index);
}

// Removes the pieces `from`, `from+1`, ... of `run` up to the first that is not there. Each is
// looked up first, since a removal may report success for an entry that does not exist; when
// the store refuses reads (it may still remove), a fixed number is removed unseen.
QCoro::Task<> removePiecesFrom(CredentialEntries& entries, QString key, QString run, qsizetype from)
{
    for (qsizetype i = from; i < maxPieces; ++i) {
        const QString name = pieceKey(key, run, i);
        bool seen = true;
        bool readable = true;
        try {
            seen = (co_await entries.read(name)).has_value();
        } catch (const PreferencesError&) {
            readable = false;
        }
        if (!seen)
            break;
        const bool removed = co_await entries.remove(name);
        if (!removed || (!readable && i >= blindPieces))
            break;
    }
}

// The first entry of a split value: "tarvik-split/1 <entries> <utf-8 bytes> <sha-256 hex>\n"
// (pieces `key.1`, ...) or "tarvik-split/2 <entries> <utf-8 bytes> <sha-256 hex> <run>\n"
// (pieces `key.<run>1`, ...), followed by the first piece.
struct SplitHeader {
    qsizetype count = 0;
    qsizetype length = 0;
    QByteArray digest;
    QString run;
    qsizetype headerLength = 0;
};

std::optional<SplitHeader> parseHeader(const QString& first)
{
    if (!first.startsWith(splitPrefix))
        return std::nullopt;
    const qsizetype lineEnd = first.indexOf(u'\n');
    if (lineEnd < 0)
        return std::nullopt;
    QStringList fields = first.left(lineEnd).mid(splitPrefix.size()).split(u' ');
    const QString version = fields.takeFirst();
    SplitHeader header;
    if (version == u"1"_s && fields.size() == 3) {
        header.run = QString();
    } else if (version == u"2"_s && fields.size() == 4 &&
               (fields[3] == u"a"_s || fields[3] == u"b"_s)) {
        header.run = fields[3];
    } else {
        return std::nullopt;
    }
    bool countOk = false;
    bool lengthOk = false;
    header.count = fields[0].toLongLong(&countOk);
    header.length = fields[1].toLongLong(&lengthOk);
    header.digest = fields[2].toLatin1();
    header.headerLength = lineEnd + 1;
    if (!countOk || !lengthOk || header.count < 1 || header.count > maxPieces || header.length < 0)
        return std::nullopt;
    return header;
}

constexpr ErrorKind kDamaged{
    "tarvik::Preferences",
    QT_TRANSLATE_NOOP("tarvik::Preferences", "无法读取凭据 \"%1\": 存储的内容不完整 (%2)")};
constexpr ErrorKind kBadHeader{"tarvik::Preferences",
                               QT_TRANSLATE_NOOP("tarvik::Preferences", "分段头无效")};
constexpr ErrorKind kPieceMissing{"tarvik::Preferences",
                                  QT_TRANSLATE_NOOP("tarvik::Preferences", "缺少第 %1 段")};
constexpr ErrorKind kWrongLength{
    "tarvik::Preferences", QT_TRANSLATE_NOOP("tarvik::Preferences", "长度 %1 字节，应为 %2 字节")};
constexpr ErrorKind kWrongDigest{"tarvik::Preferences",
                                 QT_TRANSLATE_NOOP("tarvik::Preferences", "校验不符")};

DamagedValueError damaged(const QString& key, ErrorMessage why)
{
    return DamagedValueError(kDamaged, {key, std::move(why)});
}

QCoro::Task<std::optional<QString>> readCredential(CredentialEntries& entries, QString key)
{
    const std::optional<QString> first = co_await entries.read(key);
    if (!first || !first->startsWith(splitPrefix))
        co_return first;

    const std::optional<SplitHeader> header = parseHeader(*first);
    if (!header)
        throw damaged(key, kBadHeader);

    QString value = first->mid(header->headerLength);
    for (qsizetype i = 1; i < header->count; ++i) {
        const std::optional<QString> piece = co_await entries.read(pieceKey(key, header->run, i));
        if (!piece)
            throw damaged(key, ErrorMessage(kPieceMissing, {i + 1}));
        value += *piece;
    }
    const QByteArray utf8 = value.toUtf8();
    if (utf8.size() != header->length)
        throw damaged(key, ErrorMessage(kWrongLength, {utf8.size(), header->length}));
    if (digestOf(utf8) != header->digest)
        throw damaged(key, kWrongDigest);
    co_return value;
}

// Removes the pieces of every run but `keep`: first the ones `stored` (the header of the value
// they belonged to, if known) counts, then any found beyond them.
QCoro::Task<> removePieces(CredentialEntries& entries, QString key,
                           std::optional<SplitHeader> stored, std::optional<QString> keep)
{
    for (const QString& run : pieceRuns) {
        if (keep && *keep == run)
            continue;
        const qsizetype counted = stored && stored->run == run ? stored->count : 1;
        // The recorded count reaches past a piece that went missing in the middle.
        for (qsizetype i = 1; i < counted; ++i)
            co_await entries.remove(pieceKey(key, run, i));
        co_await removePiecesFrom(entries, key, run, counted);
    }
}

// The header of the value stored under `key`, when it is a split one; nullopt when it is not,
// or when the store cannot say. `whole`: the store said that no split value is stored.
QCoro::Task<std::optional<SplitHeader>> storedHeader(CredentialEntries& entries, QString key,
                                                     bool& whole)
{
    whole = false;
    try {
        const std::optional<QString> first = co_await entries.read(key);
        whole = !first || !first->startsWith(splitPrefix);
        co_return first ? parseHeader(*first) : std::nullopt;
    } catch (const PreferencesError&) {
        co_return std::nullopt;
    }
}

// The value goes whole into the first entry where it fits; else its pieces go to the run the
// stored value does not use, and the first entry, written last, makes it the stored value at
// once. A failure before that leaves the stored value as it was; what is left of the old value
// after it is removed as far as the store lets, and a refusal there changes nothing a reader
// sees, so the write has succeeded.
QCoro::Task<> writeCredential(CredentialEntries& entries, QString key, QString value,
                              qsizetype pieceBytes)
{
    bool storedWhole = false;
    const std::optional<SplitHeader> stored = co_await storedHeader(entries, key, storedWhole);
    const QByteArray utf8 = value.toUtf8();
    const bool fits = pieceBytes <= 0 || utf8.size() <= pieceBytes;
    std::optional<QString> run;
    if (fits && !value.startsWith(splitPrefix)) {
        co_await entries.write(key, value);
    } else {
        // A value that looks like a header is stored as a split one of its own, so it never
        // reads back as one.
        const QStringList pieces =
            fits ? QStringList{value} : splitPieces(value, pieceBytes - headerReserve, pieceBytes);
        run = stored && stored->run == u"a"_s ? u"b"_s : u"a"_s;
        const QString header = splitPrefix + u"2 %1 %2 %3 %4\n"_s.arg(pieces.size())
                                                 .arg(utf8.size())
                                                 .arg(QString::fromLatin1(digestOf(utf8)), *run);
        qsizetype written = 1;
        std::exception_ptr failure;
        try {
            for (; written < pieces.size(); ++written)
                co_await entries.write(pieceKey(key, *run, written), pieces[written]);
            co_await entries.write(key, header + pieces[0]);
        } catch (const PreferencesError&) {
            failure = std::current_exception();
        }
        if (failure) {
            // The stored value stands; the pieces written for the new one are of no use.
            try {
                for (qsizetype i = 1; i <= written && i < pieces.size(); ++i)
                    co_await entries.remove(pieceKey(key, *run, i));
            } catch (const PreferencesError&) {
            }
            std::rethrow_exception(failure);
        }
    }
    // Over a whole value there is nothing to look for: pieces a failed clean-up left behind
    // go at the next removal, which looks for them all.
    if (storedWhole)
        co_return;
    try {
        co_await removePieces(entries, key, stored, run);
    } catch (const PreferencesError&) {
    }
}

// The first entry goes first: once it is gone the value is, whatever becomes of its pieces,
// and a reader never finds a header whose pieces are gone.
QCoro::Task<> removeCredential(CredentialEntries& entries, QString key)
{
    // A store that cannot read but can still remove (a keyring daemon restarted under a
    // running program) must not keep a log-out from going through, so a failed read only
    // leaves the pieces to be found one by one.
    bool storedWhole = false;
    const std::optional<SplitHeader> stored = co_await storedHeader(entries, key, storedWhole);
    co_await entries.remove(key);
    try {
        co_await removePieces(entries, key, stored, std::nullopt);
    } catch (const PreferencesError&) {
    }
}

} // namespace

SystemPreferences::SystemPreferences(QString service, qsizetype pieceBytes,
                                     CredentialEntries* entries)
    : _service(std::move(service)), _pieceBytes(pieceBytes),
      _ownEntries(entries ? nullptr : std::make_unique<KeychainEntries>(_service)),
      _entries(entries ? *entries : *_ownEntries)
{
}

SystemPreferences::~SystemPreferences() = default;

QString SystemPreferences::credentialEntryName(const QString& service, const QString& key)
{
#if defined(Q_OS_WIN)
    // Windows' credentials are one list per user, named by target alone, and the keychain
    // library names the target after the key only: a bare "token" would be any program's.
    return service + u'/' + key;
#else
    Q_UNUSED(service);
    return key;
#endif
}

QCoro::Task<std::optional<QString>> SystemPreferences::read(QString key)
{
    co_return co_await readCredential(_entries, key);
}

QCoro::Task<> SystemPreferences::write(QString key, QString value)
{
    co_await writeCredential(_entries, key, value, _pieceBytes);
}

QCoro::Task<> SystemPreferences::remove(QString key)
{
    co_await removeCredential(_entries, key);
}

namespace {

constexpr ErrorKind kMemoryRefused{
    "tarvik::Preferences", QT_TRANSLATE_NOOP("tarvik::Preferences", "内存存储拒绝%1 \"%2\"")};

} // namespace

void MemoryPreferences::_throwIfFailing(const ErrorKind& operation, const QString& key) const
{
    if (_failing)
        throw PreferencesError(kMemoryRefused, {operation, key});
}

QCoro::Task<std::optional<QString>> MemoryPreferences::read(QString key)
{
    _throwIfFailing(kRead, key);
    const auto it = _values.constFind(key);
    if (it == _values.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemoryPreferences::write(QString key, QString value)
{
    _throwIfFailing(kSave, key);
    _values.insert(key, value);
    co_return;
}

QCoro::Task<> MemoryPreferences::remove(QString key)
{
    _throwIfFailing(kRemove, key);
    _values.remove(key);
    co_return;
}

} // namespace tarvik
