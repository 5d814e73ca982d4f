// A console reply as the console client reads it: status, headers (repeated and folded
// Set-Cookie, Content-Type with any charset) and body, through the requests themselves.
//
// Input: a first line "<request> <status> [<times>]" (request: signin, signup, otp, sendotp,
// site, node; status a number, or "-" for a connection that breaks before the status line;
// times: how often the body is sent over, default once), then header lines "Name: value", an
// empty line, and the body.

#include "fuzz_support.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "services/http.h"
#include "services/session.h"
#include "support/api_service_peer.h"

#include <QCoreApplication>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tarvik;
using fuzz::run;

namespace {

const QString kCookiesKey = u"auth_cookies"_s;
// A jar that already holds a cookie, so a merge shows whether it keeps its place.
const QString kStoredJar = u"seed=1"_s;

QString storedJar(MemoryPreferences& prefs)
{
    return prefs.values().value(kCookiesKey);
}

// The persisted jar, read back the way the next start reads it, serialises to the same text.
void checkJarRoundTrip(const QString& header)
{
    MemoryPreferences prefs;
    prefs.values().insert(kCookiesKey, header);
    fuzz::CannedNetwork unused;
    Session reloadedSession(prefs);
    ApiService reloaded(reloadedSession, &unused);
    run(reloaded.init());
    FUZZ_CHECK(test::ApiServicePeer::cookieHeader(reloaded) == header,
               "a saved jar loads back as another jar");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray rest = fuzz::bytes(data, size);
    const QList<QByteArray> words = fuzz::takeLine(rest).split(' ');
    if (words.size() != 2 && words.size() != 3)
        return 0;
    const QByteArray request = words[0];
    std::optional<int> status;
    if (words[1] != "-") {
        bool ok = false;
        const int value = words[1].toInt(&ok);
        if (!ok || value < 100 || value > 999)
            return 0;
        status = value;
    }

    fuzz::CannedNetwork nam;
    nam.reply.status = status;
    fuzz::parseHeadersAndBody(rest, nam.reply);
    if (words.size() == 3) {
        bool ok = false;
        nam.reply.repeat = words[2].toInt(&ok);
        // Some megabytes at most: enough to pass the client's limit, little enough to stay fast.
        if (!ok || nam.reply.repeat < 1 || nam.reply.totalBytes() > 4 * ApiService::kReplyLimit)
            return 0;
    }
    // The client refuses a reply over its limit, whatever its status, as soon as its declared
    // length or the bytes that came show it; a shorter body than declared is a broken exchange.
    const std::optional<qint64> declared = fuzz::declaredLength(nam.reply);
    const bool tooLarge = status && ((declared && *declared > ApiService::kReplyLimit) ||
                                     nam.reply.totalBytes() > ApiService::kReplyLimit);
    const bool cutShort = status && declared && *declared > nam.reply.totalBytes();

    // Whatever the requests make of the body, the text they read must be well-formed: a charset
    // decoder that lets a lone surrogate through hands on text that no longer round-trips.
    QByteArray contentType;
    for (const auto& [name, value] : nam.reply.headers) {
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            contentType += (contentType.isEmpty() ? "" : ", ") + value;
    }
    try {
        const QString text = decodeHttpText(nam.reply.body, QString::fromLatin1(contentType));
        FUZZ_CHECK(fuzz::isWellFormed(text), "a decoded reply is not well-formed Unicode");
    } catch (const FormatError&) {
    }

    MemoryPreferences prefs;
    prefs.values().insert(kCookiesKey, kStoredJar);
    Session apiSession(prefs);
    ApiService api(apiSession, &nam);
    run(api.init());

    const bool takesCookies = request == "signin" || request == "signup" || request == "otp";
    bool refused = false;
    try {
        if (request == "signin") {
            FUZZ_CHECK(run(api.signIn(u"a@b.c"_s, u"pw"_s)).is_object(), "result not an object");
        } else if (request == "signup") {
            FUZZ_CHECK(run(api.signUp(u"a@b.c"_s, u"pw"_s, u"n"_s)).is_object(),
                       "result not an object");
        } else if (request == "otp") {
            FUZZ_CHECK(run(api.signInWithOtp(u"a@b.c"_s, u"123456"_s)).is_object(),
                       "result not an object");
        } else if (request == "sendotp") {
            run(api.sendEmailOtp(u"a@b.c"_s));
        } else if (request == "site") {
            const nlohmann::json config = run(api.getSiteConfig());
            FUZZ_CHECK(config.is_object(), "site configuration not an object");
            FUZZ_CHECK(*status == 200 || config.empty(), "an error status gave a configuration");
        } else if (request == "node") {
            FUZZ_CHECK(run(api.getOrCreateLocalNodeGroup()).is_object(), "result not an object");
        } else {
            return 0;
        }
        FUZZ_CHECK(status && (*status == 200 || request == "site"),
                   "a reply other than 200 counted as success");
        FUZZ_CHECK(!tooLarge, "a reply over the limit was read");
        FUZZ_CHECK(!cutShort, "a body shorter than its declared length was read");
    } catch (const ApiException& e) {
        refused = true;
        FUZZ_CHECK(!tooLarge, "a reply over the limit was read");
        FUZZ_CHECK(!cutShort, "a body shorter than its declared length was read");
        FUZZ_CHECK(status && *status != 200, "a 200 reply raised ApiException");
        FUZZ_CHECK(fuzz::isWellFormed(e.message()), "the refusal's message is not well-formed");
        if (request == "node") {
            FUZZ_CHECK(e.message() == u"创建本地节点组失败 ("_s + QString::number(*status) + u')',
                       "the node-group refusal is not its fixed text");
        }
    } catch (const FormatError& e) {
        const bool sizeRefusal = e.text().startsWith(u"服务器回复过大"_s);
        FUZZ_CHECK(sizeRefusal == tooLarge, "the size limit was applied wrongly");
        FUZZ_CHECK(status.has_value(), "a broken connection raised FormatError");
        if (sizeRefusal) {
            refused = true; // before anything of it was read, its cookies included
        } else {
            FUZZ_CHECK(!cutShort, "a body shorter than its declared length was read");
            FUZZ_CHECK(request != "site" || *status == 200,
                       "a site error status raised FormatError");
            FUZZ_CHECK(request != "node" || *status == 200, "a node refusal read its body");
        }
    } catch (const NetworkError&) {
        refused = true; // a broken exchange: nothing of it is taken
        FUZZ_CHECK(!status.has_value() || cutShort,
                   "a whole reply with a status raised NetworkError");
        FUZZ_CHECK(!tooLarge, "a reply over the limit was not refused for its size");
    }
    // Anything else escapes and ends the run: no caller expects it.

    // Memory and store hold the same jar whatever happened, and only a successful sign-in
    // request changed it, keeping the older entry in its place.
    const QString header = test::ApiServicePeer::cookieHeader(api);
    FUZZ_CHECK(storedJar(prefs) == header, "the stored jar differs from the jar in memory");
    FUZZ_CHECK(header.startsWith(u"seed="_s), "the older cookie lost its first place");
    if (!takesCookies || refused || *status != 200)
        FUZZ_CHECK(header == kStoredJar, "a request that takes no cookies changed the jar");
    FUZZ_CHECK(QString::fromLatin1(header.toLatin1()) == header,
               "the Cookie header cannot be sent as it is");
    checkJarRoundTrip(header);
    return 0;
}
