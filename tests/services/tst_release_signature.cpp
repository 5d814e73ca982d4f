#include "platform/errors.h"
#include "services/release_signature.h"
#include "support/release_signer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tarvik;
using Reason = SignatureError::Reason;

Q_DECLARE_METATYPE(std::optional<SignatureError::Reason>)

namespace {

const QString kVersion = u"1.2.4"_s;
const QString kFile = u"tarvik-windows-amd64.msi"_s;

QByteArray sampleFile()
{
    QByteArray bytes;
    for (unsigned i = 0; i < 300000; ++i)
        bytes.append(static_cast<char>((i * 7919u) >> 3));
    return bytes;
}

// Runs the whole check the way the update does: the signature first, then the file as it
// streams in, in uneven pieces. Returns the reason of the refusal, nullopt when accepted.
std::optional<Reason> verify(const QByteArray& minisig, const QByteArray& publicKey,
                             const QByteArray& file, qint64 maxFileBytes)
{
    try {
        const ReleasePublicKey key = ReleasePublicKey::parse(publicKey);
        const ReleaseSignature signature =
            ReleaseSignature::check(minisig, key, kVersion, kFile, maxFileBytes);
        ReleaseSignature::FileCheck check(signature);
        for (qsizetype at = 0; at < file.size(); at += 65521)
            check.add(
                QByteArrayView(file).sliced(at, std::min<qsizetype>(65521, file.size() - at)));
        check.finish();
        return std::nullopt;
    } catch (const SignatureError& e) {
        return e.reason();
    }
}

} // namespace

class TestReleaseSignature final : public QObject {
    Q_OBJECT

private slots:
    void verification_data()
    {
        QTest::addColumn<QByteArray>("minisig");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("maxFileBytes");
        QTest::addColumn<std::optional<Reason>>("refused");

        const test::ReleaseSigner signer;
        const QByteArray file = sampleFile();
        const QByteArray comment = test::ReleaseSigner::comment(kVersion, kFile, file.size());
        const QByteArray valid = signer.sign(file, comment);
        const QByteArray key = signer.publicKeyFile();
        const qint64 cap = ReleaseSignature::kMaxFileBytes;
        const std::optional<Reason> ok;

        QByteArray changed = file;
        changed[123456] = static_cast<char>(changed[123456] ^ 0x01);
        QByteArray crlf = valid;
        crlf.replace("\n", "\r\n");
        QByteArray commentEdited = valid;
        commentEdited.replace("version:1.2.4", "version:1.2.4 ");
        QByteArray versionEdited =
            signer.sign(file, test::ReleaseSigner::comment(u"1.2.3"_s, kFile, file.size()));
        versionEdited.replace("version:1.2.3", "version:1.2.4");
        QByteArray legacy = valid;
        {
            QList<QByteArray> lines = legacy.split('\n');
            QByteArray raw = QByteArray::fromBase64(lines[1]);
            raw[1] = 'd';
            lines[1] = raw.toBase64();
            legacy = lines.join('\n');
        }
        QByteArray signatureEdited = valid;
        {
            QList<QByteArray> lines = signatureEdited.split('\n');
            QByteArray raw = QByteArray::fromBase64(lines[1]);
            raw[40] = static_cast<char>(raw[40] ^ 0x80);
            lines[1] = raw.toBase64();
            signatureEdited = lines.join('\n');
        }
        QByteArray oversized = valid;
        oversized.replace("signature from a test key", QByteArray(5000, 'x'));

        QTest::newRow("valid") << valid << key << file << cap << ok;
        QTest::newRow("valid, key line alone")
            << valid << signer.publicKeyLine() << file << cap << ok;
        QTest::newRow("valid, CRLF line ends") << crlf << key << file << cap << ok;
        QTest::newRow("valid, another field in the comment")
            << signer.sign(file, "timestamp:1 " + comment) << key << file << cap << ok;
        QTest::newRow("one byte of the file changed")
            << valid << key << changed << cap << std::optional(Reason::BadSignature);
        QTest::newRow("file cut short") << valid << key << file.left(file.size() - 1) << cap
                                        << std::optional(Reason::SizeMismatch);
        QTest::newRow("file longer")
            << valid << key << file + "x" << cap << std::optional(Reason::SizeMismatch);
        QTest::newRow("another key") << valid << test::ReleaseSigner().publicKeyFile() << file
                                     << cap << std::optional(Reason::OtherKey);
        QTest::newRow("another key with the same id")
            << valid << signer.withSameKeyId().publicKeyFile() << file << cap
            << std::optional(Reason::BadSignature);
        QTest::newRow("signature of another version")
            << signer.sign(file, test::ReleaseSigner::comment(u"1.2.3"_s, kFile, file.size()))
            << key << file << cap << std::optional(Reason::OtherRelease);
        QTest::newRow("signature of another file")
            << signer.sign(file, test::ReleaseSigner::comment(
                                     kVersion, u"tarvik-windows-amd64.zip"_s, file.size()))
            << key << file << cap << std::optional(Reason::OtherRelease);
        QTest::newRow("comment without a size")
            << signer.sign(file, "version:1.2.4 file:tarvik-windows-amd64.msi") << key << file
            << cap << std::optional(Reason::OtherRelease);
        QTest::newRow("comment naming the version twice")
            << signer.sign(file, comment + " version:1.2.4") << key << file << cap
            << std::optional(Reason::OtherRelease);
        QTest::newRow("trusted comment edited after signing")
            << commentEdited << key << file << cap << std::optional(Reason::BadSignature);
        QTest::newRow("version in the comment edited after signing")
            << versionEdited << key << file << cap << std::optional(Reason::BadSignature);
        QTest::newRow("file signature edited")
            << signatureEdited << key << file << cap << std::optional(Reason::BadSignature);
        QTest::newRow("legacy whole-file signature")
            << legacy << key << file << cap << std::optional(Reason::Malformed);
        QTest::newRow("cut after the trusted comment")
            << valid.left(valid.lastIndexOf('\n', valid.size() - 2) + 1) << key << file << cap
            << std::optional(Reason::Malformed);
        QTest::newRow("cut inside the global signature")
            << valid.left(valid.size() - 20) << key << file << cap
            << std::optional(Reason::Malformed);
        QTest::newRow("not base64") << QByteArray(valid).replace(valid.indexOf('\n') + 5, 1, "*")
                                    << key << file << cap << std::optional(Reason::Malformed);
        QTest::newRow("empty") << QByteArray() << key << file << cap
                               << std::optional(Reason::Malformed);
        QTest::newRow("oversized signature file")
            << oversized << key << file << cap << std::optional(Reason::TooLarge);
        QTest::newRow("file over the cap")
            << valid << key << file << qint64(file.size() - 1) << std::optional(Reason::TooLarge);
        QTest::newRow("comment claiming more than any release")
            << signer.sign(file, test::ReleaseSigner::comment(kVersion, kFile, cap + 1)) << key
            << file << cap << std::optional(Reason::TooLarge);
        QTest::newRow("malformed public key")
            << valid << QByteArray("RWQ") << file << cap << std::optional(Reason::Malformed);
    }

    void verification()
    {
        QFETCH(QByteArray, minisig);
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, file);
        QFETCH(qint64, maxFileBytes);
        QFETCH(std::optional<Reason>, refused);
        QCOMPARE(verify(minisig, publicKey, file, maxFileBytes), refused);
    }

    // A signature made by minisign itself (the release flow's tool) with this build's
    // development key, at configure time; and the file on disk, read back in pieces.
    void signatureMadeByTheReleaseTool()
    {
        const QString dir = QStringLiteral(TARVIK_UPDATE_FIXTURE_DIR);
        QFile minisig(dir + u"/fixture.msi.minisig"_s);
        if (!minisig.open(QIODevice::ReadOnly))
            QSKIP("this build was given a release key: no development key signed a fixture");
        QFile pub(dir + u"/tarvik-dev.pub"_s);
        QVERIFY(pub.open(QIODevice::ReadOnly));
        const ReleasePublicKey key = ReleasePublicKey::parse(pub.readAll());
        const ReleaseSignature signature =
            ReleaseSignature::check(minisig.readAll(), key, kVersion, kFile);
        QCOMPARE(signature.size(), QFileInfo(dir + u"/fixture.msi"_s).size());
        signature.checkFile(dir + u"/fixture.msi"_s);

        QTemporaryDir tmp;
        QVERIFY(QFile::copy(dir + u"/fixture.msi"_s, tmp.filePath(u"f"_s)));
        QFile copy(tmp.filePath(u"f"_s));
        QVERIFY(copy.open(QIODevice::ReadWrite));
        copy.seek(10);
        copy.write("!");
        copy.close();
        QVERIFY_THROWS_EXCEPTION(SignatureError, signature.checkFile(tmp.filePath(u"f"_s)));
        // The built-in key of a development build is this key.
        QCOMPARE(ReleasePublicKey::builtIn().key, key.key);
    }

    void versions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"1.2.3"_s << true;
        QTest::newRow("largest") << u"255.255.65535"_s << true;
        QTest::newRow("zeros") << u"0.0.0"_s << true;
        QTest::newRow("major over 255") << u"256.0.0"_s << false;
        QTest::newRow("minor over 255") << u"0.256.0"_s << false;
        QTest::newRow("build over 65535") << u"0.0.65536"_s << false;
        QTest::newRow("two fields") << u"1.2"_s << false;
        QTest::newRow("four fields") << u"1.2.3.4"_s << false;
        QTest::newRow("leading zero") << u"1.02.3"_s << false;
        QTest::newRow("sign") << u"+1.2.3"_s << false;
        QTest::newRow("space") << u" 1.2.3"_s << false;
        QTest::newRow("line break") << u"1.2.3\n"_s << false;
        QTest::newRow("suffix") << u"1.2.3-rc1"_s << false;
        QTest::newRow("empty field") << u"1..3"_s << false;
        QTest::newRow("non-ASCII digit") << u"1.٢.3"_s << false;
    }

    void versions()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(ReleaseVersion::parse(text).has_value(), valid);
    }

    void versionOrder()
    {
        const auto v = [](const char* text) {
            return *ReleaseVersion::parse(QString::fromLatin1(text));
        };
        QVERIFY(v("1.10.0") > v("1.9.9"));
        QVERIFY(v("2.0.0") > v("1.255.65535"));
        QVERIFY(v("1.2.10") > v("1.2.9"));
        QVERIFY(v("1.2.3") == v("1.2.3"));
        QVERIFY(v("1.2.3") < v("1.3.0"));
    }
};

QTEST_GUILESS_MAIN(TestReleaseSignature)
#include "tst_release_signature.moc"
