/*
 * Parses minisign keys and signature files and checks a release file against them.
 * ReleaseSignature::check() first proves the trusted comment with the global signature, then reads
 * version, file name and size from it, and returns an object holding what the file check needs.
 * FileCheck hashes the file's pieces through add(), counts them against that size, and finish()
 * verifies the digest. checkFile() drives a FileCheck over a file on disk. Failed checks go
 * through refuse(), so a ReleaseSignature that check() returns has passed them all.
 */
#include "services/release_signature.h"

#include "build_config.h"
#include "platform/errors.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>

#include <sodium.h>

#include <cstring>

namespace tarvik {

using namespace Qt::StringLiterals;
using Reason = SignatureError::Reason;

namespace {

// The release checks' own texts.
constexpr ErrorKind said(const char* source)
{
    return {"tarvik::ReleaseSignature", source};
}

// The detail fills the %1 of one common outer text, while the reason travels beside it as a value,
// so a caller can tell cases apart without reading the message.
[[noreturn]] void refuse(Reason reason, ErrorMessage detail)
{
    throw SignatureError(reason, ErrorMessage(said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature",
                                                                     "更新文件的签名无效: %1")),
                                              {std::move(detail)}));
}

void ensureSodium()
{
    // Idempotent and safe to call from any thread; -1 only when no random source exists.
    if (sodium_init() < 0)
        refuse(Reason::Malformed,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "无法初始化签名库")));
}

// Strict base64: padding required, nothing outside the alphabet.
QByteArray decodeBase64(QByteArrayView text, qsizetype expected)
{
    // The length test lets callers index and copy from the result at fixed offsets without bounds
    // checks of their own.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != expected)
        refuse(Reason::Malformed,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "签名文件格式错误")));
    return decoded.decoded;
}

// The lines of a minisign file, without their line ends; trailing empty lines dropped.
QList<QByteArray> linesOf(const QByteArray& text)
{
    // "a\r\nb\n" splits into "a\r", "b" and "", and comes out as "a", "b". An empty line in the
    // middle is kept, so it counts against the callers' line totals.
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The closing space belongs to both prefixes: check() cuts the trusted comment right after it, and
// the signature covers exactly the text that remains.
constexpr QByteArrayView kUntrusted = "untrusted comment: ";
constexpr QByteArrayView kTrusted = "trusted comment: ";

} // namespace

ReleasePublicKey ReleasePublicKey::parse(QByteArrayView text)
{
    // A whole .pub file or its key line alone.
    QList<QByteArray> lines = linesOf(text.toByteArray());
    // The comment line is optional and its text is not looked at; after it exactly one key line
    // must remain, so empty input is refused here too.
    if (!lines.isEmpty() && lines.first().startsWith(kUntrusted))
        lines.removeFirst();
    if (lines.size() != 1)
        refuse(Reason::Malformed,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "公钥格式错误")));
    // 42 bytes: a two-byte algorithm mark, the key id from offset 2 and the Ed25519 key from
    // offset 10.
    const QByteArray raw = decodeBase64(lines.first().trimmed(), 2 + 8 + 32);
    // A key carries "Ed" even when its signatures are the prehashed "ED" that check() asks for, so
    // the two tests differ on purpose.
    if (raw[0] != 'E' || raw[1] != 'd')
        refuse(Reason::Malformed,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "公钥格式错误")));
    ReleasePublicKey key;
    std::memcpy(key.keyId.data(), raw.constData() + 2, 8);
    std::memcpy(key.key.data(), raw.constData() + 10, 32);
    return key;
}

ReleasePublicKey ReleasePublicKey::builtIn()
{
    return parse(TARVIK_UPDATE_PUBLIC_KEY_LITERAL);
}

std::optional<ReleaseVersion> ReleaseVersion::parse(const QString& text)
{
    // Empty parts are kept, so "1..3" still gives three parts and is refused below for its empty
    // middle one.
    const QStringList parts = text.split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    int values[3] = {};
    const int limits[3] = {255, 255, 65535};
    for (int i = 0; i < 3; ++i) {
        const QString& part = parts[i];
        // At most five digits keeps toInt() far from overflow (99999 at worst). "0" passes, "01"
        // does not, so each version has a single spelling.
        if (part.isEmpty() || part.size() > 5 || (part.size() > 1 && part.startsWith(u'0')))
            return std::nullopt;
        // Tested by hand because toInt() would also take a sign, as in "+5".
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
        values[i] = part.toInt();
        // "1.255.65535" passes; "1.256.0" fails, since 256 is over the second limit.
        if (values[i] > limits[i])
            return std::nullopt;
    }
    return ReleaseVersion{values[0], values[1], values[2]};
}

// The order matters: size and layout come first, then algorithm and key id, then the global
// signature, and the comment's fields are read only once that signature has verified.
ReleaseSignature ReleaseSignature::check(const QByteArray& minisig, const ReleasePublicKey& key,
                                         const QString& version, const QString& fileName,
                                         qint64 maxFileBytes)
{
    ensureSodium();
    if (minisig.size() > kMaxSignatureBytes)
        refuse(Reason::TooLarge,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "签名文件过大")));

    // untrusted comment, signature, trusted comment, global signature; nothing else.
    const QList<QByteArray> lines = linesOf(minisig);
    if (lines.size() != 4 || !lines[0].startsWith(kUntrusted) || !lines[2].startsWith(kTrusted))
        refuse(Reason::Malformed,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "签名文件格式错误")));
    // 74 bytes: algorithm mark, key id from offset 2, signature from offset 10.
    const QByteArray signatureLine = decodeBase64(lines[1], 2 + 8 + 64);
    const QByteArray trustedComment = lines[2].mid(kTrusted.size());
    const QByteArray globalSignature = decodeBase64(lines[3], 64);

    // "ED": the signature covers the file's BLAKE2b-512, so the file can be checked as it
    // streams in. The legacy "Ed" form signs the whole file and would have to hold it; releases
    // are signed prehashed, so it is refused.
    if (signatureLine[0] != 'E' || signatureLine[1] != 'D')
        refuse(Reason::Malformed,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "不支持的签名算法")));
    // The id only tells a signature by another key apart from a damaged one; the proof is the
    // verification below.
    if (std::memcmp(signatureLine.constData() + 2, key.keyId.data(), 8) != 0)
        refuse(Reason::OtherKey,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "签名来自另一把密钥")));

    ReleaseSignature signature;
    signature._key = key;
    std::memcpy(signature._signature.data(), signatureLine.constData() + 10, 64);

    // The global signature binds the trusted comment to the file's signature.
    QByteArray signedComment(reinterpret_cast<const char*>(signature._signature.data()), 64);
    // The signed message is the 64 raw signature bytes followed by the comment without its prefix,
    // byte for byte. Trimming or re-encoding the comment would make verification fail.
    signedComment += trustedComment;
    if (crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char*>(globalSignature.constData()),
            reinterpret_cast<const unsigned char*>(signedComment.constData()),
            static_cast<unsigned long long>(signedComment.size()), key.key.data()) != 0) {
        refuse(Reason::BadSignature,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "签名验证失败")));
    }

    // version:<v> file:<name> size:<bytes>, each once; other fields are allowed and ignored.
    QString commentVersion;
    QString commentFile;
    QByteArray commentSize;
    int versions = 0, files = 0, sizes = 0;
    // Only a space separates fields, and the first colon ends the name: "file:a:b" has the value
    // "a:b". Words with no colon, or starting with one, are skipped.
    for (const QByteArray& field : trustedComment.split(' ')) {
        const qsizetype colon = field.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = field.left(colon);
        const QByteArray value = field.mid(colon + 1);
        if (name == "version") {
            commentVersion = QString::fromUtf8(value);
            ++versions;
        } else if (name == "file") {
            commentFile = QString::fromUtf8(value);
            ++files;
        } else if (name == "size") {
            commentSize = value;
            ++sizes;
        }
    }
    // Counting refuses a repeated field instead of letting the last one win.
    if (versions != 1 || files != 1 || sizes != 1)
        refuse(Reason::OtherRelease,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "签名的说明不完整")));
    // Since the two versions must be equal, parsing the comment's one also refuses a caller's
    // version that is not of the N.N.N form.
    if (commentVersion != version || !ReleaseVersion::parse(commentVersion) ||
        commentFile != fileName)
        refuse(Reason::OtherRelease, ErrorMessage(said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature",
                                                                         "签名属于版本 %1 的 %2")),
                                                  {commentVersion, commentFile}));
    // Fifteen digits fit easily in a qint64, so the conversion below cannot overflow; testing each
    // character also keeps out signs and spaces.
    bool sizeOk = !commentSize.isEmpty() && commentSize.size() <= 15;
    for (char c : commentSize)
        sizeOk = sizeOk && c >= '0' && c <= '9';
    if (!sizeOk)
        refuse(Reason::OtherRelease,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "签名的说明不完整")));
    const qint64 size = commentSize.toLongLong();
    // The smaller limit wins: a caller can lower the cap but not raise it above kMaxFileBytes.
    if (size > std::min(maxFileBytes, kMaxFileBytes))
        refuse(Reason::TooLarge, ErrorMessage(said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature",
                                                                     "更新文件过大 (%1 字节)")),
                                              {size}));

    signature._version = commentVersion;
    signature._fileName = commentFile;
    signature._size = size;
    return signature;
}

// Defined here so that the header needs no libsodium types.
struct ReleaseSignature::FileCheck::State {
    crypto_generichash_state hash;
};

// Keeps a pointer to the signature, not a copy, so the signature must outlive the check and stay
// where it is.
ReleaseSignature::FileCheck::FileCheck(const ReleaseSignature& signature)
    : _state(std::make_unique<State>()), _signature(&signature)
{
    ensureSodium();
    // Unkeyed, with a 64-byte digest. The length is an input to BLAKE2b itself, so finish() must
    // ask for the same one.
    crypto_generichash_init(&_state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defaulted here, where State is complete, because the unique_ptr has to be able to delete it.
ReleaseSignature::FileCheck::~FileCheck() = default;

void ReleaseSignature::FileCheck::add(QByteArrayView bytes)
{
    // Counted before hashing, so an excess piece is refused whole: with a signed size of 10,
    // pieces of 6 and 6 throw at the second, when the count reaches 12.
    _received += bytes.size();
    if (_received > _signature->_size)
        refuse(Reason::SizeMismatch,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "文件比签名所写的大")));
    crypto_generichash_update(&_state->hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<unsigned long long>(bytes.size()));
}

void ReleaseSignature::FileCheck::finish()
{
    // add() has already refused a longer file, so this catches one that ended early.
    if (_received != _signature->_size)
        refuse(Reason::SizeMismatch,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "文件大小与签名不符")));
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // This ends the hash state, so finish() is called once and no add() may follow it.
    crypto_generichash_final(&_state->hash, digest, sizeof digest);
    if (crypto_sign_verify_detached(_signature->_signature.data(), digest, sizeof digest,
                                    _signature->_key.key.data()) != 0) {
        refuse(Reason::BadSignature,
               said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "签名验证失败")));
    }
}

void ReleaseSignature::checkFile(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(Reason::SizeMismatch,
               ErrorMessage(said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "无法读取 %1")),
                            {path}));
    FileCheck check(*this);
    // Left uninitialised because only the n bytes just read are passed on.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        // Tested apart from the end of the file, so a failed read is reported as such and not as a
        // short file.
        if (n < 0)
            refuse(Reason::SizeMismatch,
                   ErrorMessage(said(QT_TRANSLATE_NOOP("tarvik::ReleaseSignature", "无法读取 %1")),
                                {path}));
        // An empty file comes here at once and is judged by finish() alone.
        if (n == 0)
            break;
        check.add(QByteArrayView(buffer.constData(), n));
    }
    check.finish();
}

} // namespace tarvik
