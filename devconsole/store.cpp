/*
 * Keeps the console's accounts, site settings, outbox and download files as plain files under one
 * data directory. Constructing a Store creates the directory tree, fills in missing files and then
 * parses both JSON files, so a Store that exists has read them successfully once. Nothing is
 * cached afterwards: each load reads from disk again, and saves replace whole files through
 * writeFileAtomically. File, JSON and validation failures found here surface as StoreError with
 * the path in the message, while an absent file is reported separately so that each caller decides
 * what it means.
 */
#include "store.h"

#include "build_config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <array>
#include <cstdint>

using namespace Qt::StringLiterals;
using json = nlohmann::ordered_json;

namespace tarvik::devconsole {

namespace {

std::string local8(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdString();
}

// Absent and unreadable are different results: no file gives nullopt, a file that cannot be opened
// throws, and an existing empty file gives an empty string.
std::optional<std::string> readFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(local8(path) + ": cannot read: " + file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    return bytes.toStdString();
}

json parseFile(const QString& path, const std::string& text)
{
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        // Not only parse_error: a number too large for a double ("1e400") is out_of_range, and
        // would otherwise escape a request handler and take the console down.
        throw StoreError(local8(path) + ": " + e.what());
    }
}

// With required false, only a missing member is forgiven and read as an empty string. A member
// that is present but not a string, null included, still throws.
std::string requireString(const json& object, const char* key, const QString& path,
                          const std::string& email, bool required)
{
    const auto it = object.find(key);
    if (it == object.end() && !required)
        return {};
    if (it == object.end() || !it->is_string())
        throw StoreError(local8(path) + ": account \"" + email + "\": member \"" + key +
                         "\" must be a string");
    return it->get<std::string>();
}

// The download server needs something to hand out before a real release archive is dropped in:
// a valid zip holding one stored text file, so an unpacker shows what it is.
std::string placeholderZip()
{
    const std::string name = "README.txt";
    const std::string data = "Placeholder release archive of the Tarvik development console.\n"
                             "Replace download/app/tarvik-windows-amd64.zip with a real build.\n";
    // Lookup table for the CRC-32 that zip uses, in its bit-reflected form: each entry is the
    // result of shifting one byte value through eight rounds, so the loop below can take a whole
    // byte at a time.
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : data)
        crc = table[(crc ^ ch) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFu;

    std::string out;
    // Zip fields are little-endian whatever the host is, so bytes are emitted one by one, lowest
    // first. For example, u32(0x04034b50) emits 50 4b 03 04, which begins with "PK".
    auto u16 = [&out](std::uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&u16](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto nameLength = static_cast<std::uint32_t>(name.size());
    const std::uint32_t dosDate = (0u << 9) | (1u << 5) | 1u; // 1980-01-01

    // clang-format off
    u32(0x04034b50); // local file header
    // Version needed 1.0, no flags, method 0 (stored), time zero, then the date. Because the data
    // is stored, the compressed and uncompressed sizes on the next line are the same number.
    u16(10); u16(0); u16(0); u16(0); u16(dosDate);
    u32(crc); u32(size); u32(size); u16(nameLength); u16(0);
    out += name;
    out += data;

    // Taken after the local header, name and data, and before the directory entry: the end record
    // must point at exactly this position.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    u32(0x02014b50); // central directory entry
    u16(20); u16(10); u16(0); u16(0); u16(0); u16(dosDate);
    u32(crc); u32(size); u32(size); u16(nameLength); u16(0); u16(0); u16(0); u16(0); u32(0);
    // Offset of the local header, zero because it is the first thing in the archive.
    u32(0);
    out += name;
    // Must be measured before the end record is appended. Here it is 46 fixed bytes plus the 10 of
    // the name, 56.
    const auto centralSize = static_cast<std::uint32_t>(out.size()) - centralOffset;

    u32(0x06054b50); // end of central directory
    u16(0); u16(0); u16(1); u16(1); u32(centralSize); u32(centralOffset); u16(0);
    // clang-format on
    return out;
}

} // namespace

void writeFileAtomically(const QString& path, const std::string& bytes, bool ownerOnly)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw StoreError(local8(path) + ": cannot write: " + file.errorString().toStdString());
    // Set before the contents are written, so the restriction is requested while the temporary
    // file is still empty.
    if (ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write skips commit() and throws; the uncommitted temporary file is then discarded
    // and the target keeps its old contents.
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit())
        throw StoreError(local8(path) + ": cannot write: " + file.errorString().toStdString());
}

// The path is made absolute once, so a later change of working directory does not move the store.
// The directories must exist before the defaults are written, since QSaveFile does not create
// them.
Store::Store(const QString& dataDir) : _dir(QDir(dataDir).absolutePath())
{
    if (!QDir().mkpath(_dir + u"/download/app"_s))
        throw StoreError(local8(_dir) + ": cannot create the data directory");
    _ensureDefaults();
    // Parse both files once at start, so a broken edit is reported before anyone connects.
    loadAccounts();
    loadSite();
}

QString Store::_path(const QString& relative) const
{
    return _dir + u'/' + relative;
}
QString Store::accountsPath() const
{
    return _path(u"accounts.json"_s);
}
QString Store::sitePath() const
{
    return _path(u"site.json"_s);
}
QString Store::outboxPath() const
{
    return _path(u"outbox.jsonl"_s);
}

// Only fills gaps: an existing file is left alone whatever it holds, so edits survive a restart
// and a deleted file comes back with its default.
void Store::_ensureDefaults() const
{
    if (!QFile::exists(accountsPath()))
        writeFileAtomically(accountsPath(), "{}\n", true);
    if (!QFile::exists(sitePath())) {
        const json site = {{"SITE_NAME", "Tarvik"},
                           {"SITE_DESCRIPTION", ""},
                           {"NOTICE", ""},
                           {"LOGO_URL", ""},
                           {"ALLOW_REGISTER", true}};
        writeFileAtomically(sitePath(), site.dump(2) + "\n", false);
    }
    const QString version = _path(u"download/"_s + QString::fromLatin1(versionFile));
    if (!QFile::exists(version))
        writeFileAtomically(version, std::string(TARVIK_VERSION_LITERAL) + "\n", false);
    const QString archive = _path(u"download/"_s + QString::fromLatin1(archiveFile));
    if (!QFile::exists(archive))
        writeFileAtomically(archive, placeholderZip(), false);
}

// One bad entry rejects the whole file instead of being skipped. Members not read here are
// ignored, and the next saveAccounts drops them.
Accounts Store::loadAccounts() const
{
    const QString path = accountsPath();
    const auto text = readFile(path);
    if (!text)
        return {};
    const json root = parseFile(path, *text);
    if (!root.is_object())
        throw StoreError(local8(path) + ": must hold a JSON object keyed by e-mail address");
    Accounts accounts;
    for (const auto& [email, entry] : root.items()) {
        if (!entry.is_object())
            throw StoreError(local8(path) + ": account \"" + email + "\" must be an object");
        Account account;
        account.name = requireString(entry, "name", path, email, true);
        account.salt = requireString(entry, "salt", path, email, false);
        account.hash = requireString(entry, "hash", path, email, false);
        account.token = requireString(entry, "token", path, email, false);
        if (const auto it = entry.find("iterations"); it != entry.end()) {
            // The upper bound also keeps the narrowing to int below in range. Zero is refused, so
            // an iterations value of 0 in memory can only mean that the member was absent.
            if (!it->is_number_integer() || it->get<long long>() <= 0 ||
                it->get<long long>() > 10'000'000)
                throw StoreError(local8(path) + ": account \"" + email +
                                 "\": \"iterations\" must be a positive integer");
            account.iterations = it->get<int>();
        }
        if (!account.hash.empty() && account.iterations == 0)
            throw StoreError(local8(path) + ": account \"" + email +
                             "\": a password hash needs \"iterations\"");
        accounts.emplace(email, std::move(account));
    }
    return accounts;
}

void Store::saveAccounts(const Accounts& accounts) const
{
    // Starts as an object so that an empty map is written as {}; a default json value would be
    // written as null, which loadAccounts refuses.
    json root = json::object();
    for (const auto& [email, account] : accounts) {
        json entry = {{"name", account.name}};
        // An account without a password omits all three members, and loadAccounts turns their
        // absence back into empty strings and 0.
        if (!account.hash.empty()) {
            entry["salt"] = account.salt;
            entry["hash"] = account.hash;
            entry["iterations"] = account.iterations;
        }
        entry["token"] = account.token;
        root[email] = std::move(entry);
    }
    // The node tokens are credentials the console has to hand back unchanged, so they cannot be
    // hashed; the file is at least readable by its owner only.
    writeFileAtomically(accountsPath(), root.dump(2) + "\n", true);
}

// Unlike the accounts file, a missing site file is an error. Only the outer object is checked; the
// members are left to the caller.
nlohmann::ordered_json Store::loadSite() const
{
    const QString path = sitePath();
    const auto text = readFile(path);
    if (!text)
        throw StoreError(local8(path) + ": missing");
    json site = parseFile(path, *text);
    if (!site.is_object())
        throw StoreError(local8(path) + ": must hold a JSON object");
    return site;
}

void Store::appendOutbox(const std::string& email, const std::string& code) const
{
    // Rewritten whole rather than appended, so a reader never sees half a line.
    std::string content = readFile(outboxPath()).value_or(std::string());
    // Without this, a file whose last line lacks its line feed would get the new record glued onto
    // that line, leaving two objects on one line.
    if (!content.empty() && content.back() != '\n')
        content += '\n';
    const json line = {
        {"email", email},
        {"code", code},
        {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()}};
    content += line.dump() + "\n";
    writeFileAtomically(outboxPath(), content, true);
}

bool Store::isDownload(const std::string& name)
{
    const std::string archive = archiveFile;
    const std::string installer = installerFile;
    return name == versionFile || name == archive || name == archive + ".minisig" ||
           name == installer || name == installer + ".minisig";
}

std::optional<std::string> Store::readDownload(const std::string& name) const
{
    // Only these names ever reach the file system; nothing in a request becomes a path.
    if (!isDownload(name))
        return std::nullopt;
    // A release directory replaces download/ entirely: a file absent there is not looked up in the
    // data directory.
    const QString dir = _releaseDir.isEmpty() ? _path(u"download"_s) : _releaseDir;
    return readFile(dir + u'/' + QString::fromStdString(name));
}

} // namespace tarvik::devconsole
