// The stored cookie jar ("auth_cookies") as the session load reads it, and Set-Cookie values
// merged into it: the jar serialises to a text that loads back as the same jar.
//
// Input: the stored text (UTF-8) up to the first NUL byte; after it, Set-Cookie header values
// separated by NUL bytes, each as the HTTP client hands it over (joined or folded).

#include "fuzz_support.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "services/session.h"
#include "support/api_service_peer.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;
using namespace tarvik;
using fuzz::run;

namespace {

const QString kCookiesKey = u"auth_cookies"_s;

QString loadedHeader(const QString& stored)
{
    MemoryPreferences prefs;
    prefs.values().insert(kCookiesKey, stored);
    fuzz::CannedNetwork unused;
    Session apiSession(prefs);
    ApiService api(apiSession, &unused);
    run(api.init());
    return test::ApiServicePeer::cookieHeader(api);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype nul = input.indexOf('\0');
    const QString stored = QString::fromUtf8(nul < 0 ? input : input.left(nul));
    QList<QByteArray> setCookies;
    if (nul >= 0)
        setCookies = input.mid(nul + 1).split('\0');

    MemoryPreferences prefs;
    prefs.values().insert(kCookiesKey, stored);
    fuzz::CannedNetwork unused;
    Session apiSession(prefs);
    ApiService api(apiSession, &unused);
    run(api.init());
    const QString loaded = test::ApiServicePeer::cookieHeader(api);
    FUZZ_CHECK(loadedHeader(loaded) == loaded, "a loaded jar serialises to a different jar");
    FUZZ_CHECK(loadedHeader(stored) == loaded, "loading is not deterministic");
    // Every piece that survives loading was in the stored text.
    for (const QString& piece : loaded.split(u"; "_s, Qt::SkipEmptyParts))
        FUZZ_CHECK(stored.contains(piece), "the jar holds a piece that was never stored");

    test::ApiServicePeer::extractCookies(api, setCookies);
    const QString merged = test::ApiServicePeer::cookieHeader(api);
    run(test::ApiServicePeer::saveCookies(api));
    FUZZ_CHECK(prefs.values().value(kCookiesKey) == merged, "the saved jar is not the jar");
    FUZZ_CHECK(loadedHeader(merged) == merged, "a merged jar loads back as another jar");
    // Merging only adds or replaces: every name of the loaded jar is still there, in order.
    QStringList before, after;
    for (const QString& piece : loaded.split(u"; "_s, Qt::SkipEmptyParts))
        before << piece.section(u'=', 0, 0);
    for (const QString& piece : merged.split(u"; "_s, Qt::SkipEmptyParts))
        after << piece.section(u'=', 0, 0);
    FUZZ_CHECK(after.mid(0, before.size()) == before, "a merge moved or dropped a cookie");
    return 0;
}
