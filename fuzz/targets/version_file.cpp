// The download server's version file and the update check's comparison.
//
// Input: the current version (UTF-8) on the first line, the reply's Content-Type on the
// second, the version file's bytes after that.

#include "fuzz_support.h"
#include "platform/errors.h"
#include "services/http.h"
#include "services/update_service.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;
using namespace tarvik;

// The application object is static because it must outlive this call and serve every later input;
// Qt also keeps the reference to argc.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

// Decodes the body directly first, then has the update check fetch the same bytes, so the direct
// result tells whether the check should succeed or raise FormatError.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray rest = fuzz::bytes(data, size);
    const QString current = QString::fromUtf8(fuzz::takeLine(rest));
    // Each takeLine shortens rest, so the order of the two calls matters and what remains is the
    // body.
    const QByteArray contentType = fuzz::takeLine(rest);

    fuzz::CannedNetwork nam;
    nam.reply.status = 200;
    // An empty second line means a reply with no Content-Type header, which must decode like the
    // empty string passed below.
    if (!contentType.isEmpty())
        nam.reply.headers.emplace_back("Content-Type", contentType);
    nam.reply.body = rest;

    std::optional<QString> decoded;
    try {
        decoded = decodeHttpText(rest, QString::fromLatin1(contentType));
    } catch (const FormatError&) {
    }

    try {
        const UpdateInfo info = fuzz::run(UpdateService::checkUpdate(current, &nam));
        FUZZ_CHECK(decoded.has_value(), "the check read a file that its charset cannot decode");
        FUZZ_CHECK(info.currentVersion == current, "the current version was changed");
        FUZZ_CHECK(info.latestVersion == decoded->trimmed(), "the latest version is not the file");
        FUZZ_CHECK(fuzz::isWellFormed(info.latestVersion), "the latest version is not well-formed");
        // Plain inequality, not ordering: a file "1.2\n" against current "1.3" still counts as an
        // update.
        FUZZ_CHECK(info.hasUpdate == (info.latestVersion != current), "the comparison is wrong");
        FUZZ_CHECK(info.downloadUrl.has_value() == info.hasUpdate, "the download address is wrong");
        FUZZ_CHECK(!info.downloadUrl || *info.downloadUrl == UpdateService::releaseArchiveUrl(),
                   "the download address is not the release archive");
    } catch (const FormatError&) {
        FUZZ_CHECK(!decoded.has_value(), "the check refused a file its charset decodes");
    }
    // Holds after a refusal too: exactly one request went out.
    FUZZ_CHECK(nam.requested.size() == 1 &&
                   nam.requested.first() == QUrl(UpdateService::versionFileUrl()),
               "the check asked for something other than the version file");
    return 0;
}
