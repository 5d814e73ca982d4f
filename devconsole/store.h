#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvik::devconsole {

// A data file that cannot be read, parsed or written. what() names the file.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Account {
    std::string name;
    std::string salt; // hex; empty for an account that only ever signed in with a code
    std::string hash; // hex PBKDF2-SHA256 of the password; empty like salt
    int iterations = 0;
    std::string token; // the node token handed out for this account
};

// Keyed by the normalised e-mail address.
using Accounts = std::map<std::string, Account>;

// The console's files in its data directory. Every write goes to a temporary file that is then
// renamed over the target, so a crash leaves either the old or the new file, never half of one.
// Not thread-safe: the server serialises access.
class Store {
public:
    // Creates the directory and the default files that are missing; throws StoreError.
    explicit Store(const QString& dataDir);

    const QString& dataDir() const { return _dir; }
    QString accountsPath() const;
    QString sitePath() const;
    QString outboxPath() const;

    Accounts loadAccounts() const;
    void saveAccounts(const Accounts& accounts) const;

    // Read on every request, so edits take effect without a restart.
    nlohmann::ordered_json loadSite() const;

    void appendOutbox(const std::string& email, const std::string& code) const;

    // The contents of download/<name> (or <release dir>/<name>) for the files the download
    // server offers; nullopt for any other name or when the file is absent.
    std::optional<std::string> readDownload(const std::string& name) const;
    // Serve the download files from this folder (laid out like download/) instead.
    void setReleaseDir(const QString& dir) { _releaseDir = dir; }

    static constexpr const char* versionFile = "VERSION";
    static constexpr const char* archiveFile = "app/tarvik-windows-amd64.zip";
    static constexpr const char* installerFile = "app/tarvik-windows-amd64.msi";
    // Every file the download server hands out: the version, the zip and the installer, and
    // the signatures of the last two.
    static bool isDownload(const std::string& name);

private:
    QString _path(const QString& relative) const;
    void _ensureDefaults() const;

    QString _dir;
    QString _releaseDir;
};

// Writes bytes to path through a temporary file and a rename; owner-only permissions when
// ownerOnly is set. Throws StoreError naming the path.
void writeFileAtomically(const QString& path, const std::string& bytes, bool ownerOnly);

} // namespace tarvik::devconsole
