#pragma once

#include <QByteArray>
#include <QString>

#include <sodium.h>

#include <array>
#include <cstring>

// Signs release files the way the release flow's minisign does (a prehashed "ED" signature and a
// global signature over it and the trusted comment), with a key pair made for the test, so the
// tests can make every kind of signature file, including ones the real tool never writes.
namespace tarvik::test {

class ReleaseSigner final {
public:
    ReleaseSigner()
    {
        if (sodium_init() < 0)
            qFatal("libsodium cannot start");
        crypto_sign_keypair(_public.data(), _secret.data());
        randombytes_buf(_keyId.data(), _keyId.size());
    }

    // The key line of the matching .pub file.
    QByteArray publicKeyLine() const
    {
        QByteArray raw("Ed");
        raw += bytes(_keyId);
        raw += bytes(_public);
        return raw.toBase64();
    }
    QByteArray publicKeyFile() const
    {
        return "untrusted comment: minisign public key\n" + publicKeyLine() + '\n';
    }

    // A second signer with this one's key id but another key, to prove the id alone is not
    // trusted.
    ReleaseSigner withSameKeyId() const
    {
        ReleaseSigner other;
        other._keyId = _keyId;
        return other;
    }

    // The .minisig of `file` with this trusted comment.
    QByteArray sign(const QByteArray& file, const QByteArray& trustedComment) const
    {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(file.constData()),
                           static_cast<unsigned long long>(file.size()), nullptr, 0);
        std::array<unsigned char, 64> signature{};
        crypto_sign_detached(signature.data(), nullptr, digest, sizeof digest, _secret.data());
        const QByteArray global = signBytes(bytes(signature) + trustedComment);

        QByteArray line("ED");
        line += bytes(_keyId);
        line += bytes(signature);
        return "untrusted comment: signature from a test key\n" + line.toBase64() +
               "\ntrusted comment: " + trustedComment + '\n' + global.toBase64() + '\n';
    }

    static QByteArray comment(const QString& version, const QString& file, qint64 size)
    {
        return QStringLiteral("version:%1 file:%2 size:%3").arg(version, file).arg(size).toUtf8();
    }

private:
    template <std::size_t N> static QByteArray bytes(const std::array<unsigned char, N>& a)
    {
        return QByteArray(reinterpret_cast<const char*>(a.data()), static_cast<qsizetype>(N));
    }
    QByteArray signBytes(const QByteArray& message) const
    {
        std::array<unsigned char, 64> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<unsigned long long>(message.size()), _secret.data());
        return bytes(signature);
    }

    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> _public{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> _secret{};
    std::array<unsigned char, 8> _keyId{};
};

} // namespace tarvik::test
