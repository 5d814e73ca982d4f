#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

// Checks that a downloaded release file is the one the release was signed from: an Ed25519
// signature in the minisign format (a prehashed "ED" signature over the file's BLAKE2b-512, and
// a global signature over that signature and the trusted comment), against the public key built
// into the program. The trusted comment names the release:
//   version:1.2.4 file:tarvik-windows-amd64.msi size:41234567
// so that a valid signature of another version or another file is refused. Every refusal throws
// SignatureError (platform/errors.h).
namespace tarvik {

// A minisign public key: the base64 line of a .pub file ("RW..."), or the whole file.
struct ReleasePublicKey {
    std::array<std::uint8_t, 8> keyId{};
    std::array<std::uint8_t, 32> key{};

    static ReleasePublicKey parse(QByteArrayView text);
    // The key this build was configured with.
    static ReleasePublicKey builtIn();
};

// Three numeric fields, each within what a Windows Installer product version holds
// (major < 256, minor < 256, build < 65536). Anything else is not a release version.
struct ReleaseVersion {
    int major = 0;
    int minor = 0;
    int build = 0;

    // nullopt for anything but "N.N.N" in range, without signs, spaces or leading zeros.
    static std::optional<ReleaseVersion> parse(const QString& text);
    auto operator<=>(const ReleaseVersion&) const = default;
};

// A .minisig whose trusted comment and global signature have been checked. Holds what is needed
// to check the file itself afterwards.
class ReleaseSignature final {
    Q_DECLARE_TR_FUNCTIONS(tarvik::ReleaseSignature)

public:
    // A signature file is a few hundred bytes; anything larger is refused unread.
    static constexpr qint64 kMaxSignatureBytes = 4096;
    // The largest release file that is ever accepted, whatever its comment says.
    static constexpr qint64 kMaxFileBytes = 512LL * 1024 * 1024;

    // Parses `minisig`, checks its key id and global signature against `key`, and that its
    // trusted comment names exactly `version` and `fileName` with a size of at most
    // `maxFileBytes`. Throws SignatureError.
    static ReleaseSignature check(const QByteArray& minisig, const ReleasePublicKey& key,
                                  const QString& version, const QString& fileName,
                                  qint64 maxFileBytes = kMaxFileBytes);

    QString version() const { return _version; }
    QString fileName() const { return _fileName; }
    qint64 size() const { return _size; }

    // Checks the file's bytes as they arrive, without holding them: feed every byte in order
    // with add(), then finish() throws SignatureError unless the bytes were exactly `size()`
    // long and their signature verifies. add() throws as soon as more than size() bytes arrive.
    class FileCheck final {
    public:
        explicit FileCheck(const ReleaseSignature& signature);
        ~FileCheck();
        FileCheck(const FileCheck&) = delete;
        FileCheck& operator=(const FileCheck&) = delete;

        void add(QByteArrayView bytes);
        void finish();
        qint64 received() const { return _received; }

    private:
        struct State;
        std::unique_ptr<State> _state;
        ReleaseSignature const* _signature;
        qint64 _received = 0;
    };

    // Checks a whole file on disk (streamed in pieces). Throws SignatureError.
    void checkFile(const QString& path) const;

private:
    ReleasePublicKey _key;
    std::array<std::uint8_t, 64> _signature{};
    QString _version;
    QString _fileName;
    qint64 _size = 0;
};

} // namespace tarvik
