#include "platform/preferences.h"

#include "platform/errors.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QLibrary>
#include <QStringList>
#include <QCoreApplication>
#include <QSettings>
#include <exception>
#include <memory>
#include <type_traits>
#include <qt6keychain/keychain.h>

namespace tarvik {

using namespace Qt::StringLiterals;

bool Preferences::isCredentialKey(const QString& key)
{
    return key == u"token"_s || key == u"auth_cookies"_s;
}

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

// Runs a keychain job for `key` to its end on the event loop and returns it, or throws its error,
// unless it is "not found" and that is tolerated. A write job stores `value`. A job that fails for
// a reason other than a missing entry or a refused access is run once more on a fresh connection,
// since the store's daemon may have been restarted since the last job (each daemon words that
// differently, so its message is not looked at). Every job sets, reads or removes one whole
// entry, so running one twice leaves nothing half done. Parameters are values: they are used
// after the suspensions.
template <typename Job>
QCoro::Task<std::unique_ptr<Job, DeleteLater>>
runJob(QString service, QString key, QString operation, bool toleratesNotFound, QString value = {})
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
        throw PreferencesError(
            QCoreApplication::translate("tarvik::Preferences", "无法%1凭据 \"%2\": %3")
                .arg(operation, key, job->errorString()));
    }
}

// Windows promises 2,560 bytes per credential, Wine's store keeps 512 of them, and a store that
// spreads a larger value over attributes may hand back a shortened one without a word (Wine
// does). So the store is never given a piece larger than 512 bytes: a larger value is split by
// us into `key`, `key.1`, `key.2`, ... The first entry then starts with a header that records
// the number of entries, the total length and a digest, so a missing, stale or shortened piece
// is found on reading instead of being returned as a shorter value.
constexpr qsizetype pieceBytes = SystemPreferences::credentialPieceBytes;
// Room for the header in the first entry: marker, two numbers and a hex digest.
constexpr qsizetype headerReserve = 128;
const QString splitMarker = u"tarvik-split/1 "_s;
// Far beyond any real value; keeps a damaged header from starting an endless walk.
constexpr qsizetype maxPieces = 4096;

QString pieceKey(const QString& key, qsizetype index)
{
    return index == 0 ? key : key + u'.' + QString::number(index);
}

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

QCoro::Task<std::optional<QString>> readEntry(QString service, QString key)
{
    const auto job = co_await runJob<QKeychain::ReadPasswordJob>(
        service, key, QCoreApplication::translate("tarvik::Preferences", "读取"), true);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<> writeEntry(QString service, QString key, QString value)
{
    co_await runJob<QKeychain::WritePasswordJob>(
        service, key, QCoreApplication::translate("tarvik::Preferences", "保存"), false, value);
}

// False when there was nothing to remove. Not every store says so (the Secret Service
// reports success either way), so false is sure and true is not.
QCoro::Task<bool> removeEntry(QString service, QString key)
{
    const auto job = co_await runJob<QKeychain::DeletePasswordJob>(
        service, key, QCoreApplication::translate("tarvik::Preferences", "删除"), true);
    co_return job->error() != QKeychain::EntryNotFound;
}

// Pieces removed without knowing they exist, when the store cannot be read to find out.
constexpr qsizetype blindPieces = 64;

// Removes `key.from`, `key.from+1`, ... up to the first that is not there. Each is looked up
// first, since a removal may report success for an entry that does not exist; when the store
// refuses reads (it may still remove), a fixed number is removed unseen.
QCoro::Task<> removePiecesFrom(QString service, QString key, qsizetype from)
{
    for (qsizetype i = from; i < maxPieces; ++i) {
        const QString name = pieceKey(key, i);
        bool seen = true;
        bool readable = true;
        try {
            seen = (co_await readEntry(service, name)).has_value();
        } catch (const PreferencesError&) {
            readable = false;
        }
        if (!seen)
            break;
        const bool removed = co_await removeEntry(service, name);
        if (!removed || (!readable && i >= blindPieces))
            break;
    }
}

// The first entry of a split value: "tarvik-split/1 <entries> <utf-8 bytes> <sha-256 hex>\n"
// followed by the first piece.
struct SplitHeader {
    qsizetype count = 0;
    qsizetype length = 0;
    QByteArray digest;
    qsizetype headerLength = 0;
};

std::optional<SplitHeader> parseHeader(const QString& first)
{
    if (!first.startsWith(splitMarker))
        return std::nullopt;
    const qsizetype lineEnd = first.indexOf(u'\n');
    if (lineEnd < 0)
        return std::nullopt;
    const QStringList fields =
        first.mid(splitMarker.size(), lineEnd - splitMarker.size()).split(u' ');
    SplitHeader header;
    bool countOk = false;
    bool lengthOk = false;
    header.count = fields.value(0).toLongLong(&countOk);
    header.length = fields.value(1).toLongLong(&lengthOk);
    header.digest = fields.value(2).toLatin1();
    header.headerLength = lineEnd + 1;
    if (fields.size() != 3 || !countOk || !lengthOk || header.count < 1 ||
        header.count > maxPieces || header.length < 0)
        return std::nullopt;
    return header;
}

PreferencesError damaged(const QString& key, const QString& why)
{
    return PreferencesError(QCoreApplication::translate(
                                "tarvik::Preferences", "无法读取凭据 \"%1\": 存储的内容不完整 (%2)")
                                .arg(key, why));
}

QCoro::Task<std::optional<QString>> readCredential(QString service, QString key)
{
    const std::optional<QString> first = co_await readEntry(service, key);
    if (!first || !first->startsWith(splitMarker))
        co_return first;

    const std::optional<SplitHeader> header = parseHeader(*first);
    if (!header)
        throw damaged(key, QCoreApplication::translate("tarvik::Preferences", "分段头无效"));

    QString value = first->mid(header->headerLength);
    for (qsizetype i = 1; i < header->count; ++i) {
        const std::optional<QString> piece = co_await readEntry(service, pieceKey(key, i));
        if (!piece)
            throw damaged(
                key, QCoreApplication::translate("tarvik::Preferences", "缺少第 %1 段").arg(i + 1));
        value += *piece;
    }
    const QByteArray utf8 = value.toUtf8();
    if (utf8.size() != header->length)
        throw damaged(
            key, QCoreApplication::translate("tarvik::Preferences", "长度 %1 字节，应为 %2 字节")
                     .arg(utf8.size())
                     .arg(header->length));
    if (digestOf(utf8) != header->digest)
        throw damaged(key, QCoreApplication::translate("tarvik::Preferences", "校验不符"));
    co_return value;
}

QCoro::Task<> writeCredential(QString service, QString key, QString value)
{
    const QByteArray utf8 = value.toUtf8();
    if (utf8.size() <= pieceBytes && !value.startsWith(splitMarker)) {
        co_await writeEntry(service, key, value);
        co_await removePiecesFrom(service, key, 1);
        co_return;
    }

    const QStringList pieces = splitPieces(value, pieceBytes - headerReserve, pieceBytes);
    QByteArray stored;
    for (const QString& piece : pieces)
        stored += piece.toUtf8();
    const QString header = splitMarker + u"%1 %2 %3\n"_s.arg(pieces.size())
                                             .arg(stored.size())
                                             .arg(QString::fromLatin1(digestOf(stored)));

    // The first entry is written last: until then a reader sees the old value or, once a piece
    // of it has been overwritten, a digest that no longer matches, never a mix.
    std::exception_ptr failure;
    try {
        for (qsizetype i = 1; i < pieces.size(); ++i)
            co_await writeEntry(service, pieceKey(key, i), pieces[i]);
        co_await writeEntry(service, key, header + pieces[0]);
    } catch (const PreferencesError&) {
        failure = std::current_exception();
    }
    if (failure) {
        // Leave nothing half-written behind; the caller learns of the failure either way.
        try {
            co_await removeEntry(service, key);
            co_await removePiecesFrom(service, key, 1);
        } catch (const PreferencesError&) {
        }
        std::rethrow_exception(failure);
    }
    co_await removePiecesFrom(service, key, pieces.size());
}

QCoro::Task<> removeCredential(QString service, QString key)
{
    // The header tells how many pieces there are; a store that cannot read but can still
    // remove (a keyring daemon restarted under a running program) must not keep a log-out from
    // going through, so a failed read only leaves the count to be found piece by piece.
    qsizetype count = 1;
    try {
        const std::optional<QString> first = co_await readEntry(service, key);
        if (const std::optional<SplitHeader> header = first ? parseHeader(*first) : std::nullopt)
            count = header->count;
    } catch (const PreferencesError&) {
    }
    // The first entry goes first, so a reader never finds a header whose pieces are gone; the
    // recorded count reaches past a piece that went missing in the middle.
    co_await removeEntry(service, key);
    for (qsizetype i = 1; i < count; ++i)
        co_await removeEntry(service, pieceKey(key, i));
    co_await removePiecesFrom(service, key, count);
}

} // namespace

SystemPreferences::SystemPreferences(QString service) : _service(std::move(service)) {}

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

SystemPreferences& SystemPreferences::instance()
{
    static SystemPreferences store;
    return store;
}

QCoro::Task<std::optional<QString>> SystemPreferences::read(QString key)
{
    if (isCredentialKey(key))
        co_return co_await readCredential(_service, key);
    QSettings settings(_service, _service);
    const QVariant value = settings.value(key);
    if (settings.status() != QSettings::NoError)
        throw PreferencesError(
            QCoreApplication::translate("tarvik::Preferences", "无法读取设置 \"%1\"").arg(key));
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<> SystemPreferences::write(QString key, QString value)
{
    if (isCredentialKey(key)) {
        co_await writeCredential(_service, key, value);
        co_return;
    }
    QSettings settings(_service, _service);
    settings.setValue(key, value);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw PreferencesError(
            QCoreApplication::translate("tarvik::Preferences", "无法保存设置 \"%1\"").arg(key));
}

QCoro::Task<> SystemPreferences::remove(QString key)
{
    if (isCredentialKey(key)) {
        co_await removeCredential(_service, key);
        co_return;
    }
    QSettings settings(_service, _service);
    settings.remove(key);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw PreferencesError(
            QCoreApplication::translate("tarvik::Preferences", "无法删除设置 \"%1\"").arg(key));
}

void MemoryPreferences::_throwIfFailing(const QString& operation, const QString& key) const
{
    if (_failing)
        throw PreferencesError(
            QCoreApplication::translate("tarvik::Preferences", "内存存储拒绝%1 \"%2\"")
                .arg(operation, key));
}

QCoro::Task<std::optional<QString>> MemoryPreferences::read(QString key)
{
    _throwIfFailing(QCoreApplication::translate("tarvik::Preferences", "读取"), key);
    const auto it = _values.constFind(key);
    if (it == _values.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemoryPreferences::write(QString key, QString value)
{
    _throwIfFailing(QCoreApplication::translate("tarvik::Preferences", "保存"), key);
    _values.insert(key, value);
    co_return;
}

QCoro::Task<> MemoryPreferences::remove(QString key)
{
    _throwIfFailing(QCoreApplication::translate("tarvik::Preferences", "删除"), key);
    _values.remove(key);
    co_return;
}

} // namespace tarvik
