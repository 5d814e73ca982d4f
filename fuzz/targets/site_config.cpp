// The site configuration as the login screen reads it, and the acceptance of its logo address.
//
// Input: the body of the site configuration reply (served as application/json).

#include "fuzz_support.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "services/session.h"
#include "services/site_branding.h"

#include <QCoreApplication>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tarvik;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::CannedNetwork nam;
    nam.reply.status = 200;
    nam.reply.headers.emplace_back("Content-Type", "application/json");
    nam.reply.body = fuzz::bytes(data, size);
    MemoryPreferences prefs;
    Session apiSession(prefs);
    ApiService api(apiSession, &nam);

    std::optional<nlohmann::json> config;
    try {
        config = fuzz::run(api.getSiteConfig());
        FUZZ_CHECK(config->is_object(), "the configuration is not an object");
    } catch (const FormatError&) {
        // The screen swallows this and keeps its defaults, as it does without a configuration.
    }
    const nlohmann::json* shown = config ? &*config : nullptr;

    for (const char* key : {"SITE_NAME", "SITE_DESCRIPTION", "NOTICE", "LOGO_URL"}) {
        const QString text = siteConfigText(shown, key, u"fallback"_s);
        FUZZ_CHECK(fuzz::isWellFormed(text), "a configured text is not well-formed");
        const auto it = shown ? shown->find(key) : nlohmann::json::const_iterator();
        if (shown && it != shown->end() && it->is_string())
            FUZZ_CHECK(text.toStdString() == it->get<std::string>(), "a text was altered");
        else
            FUZZ_CHECK(text == u"fallback"_s, "a missing text did not give its default");
    }
    (void)siteAllowsRegistration(shown);

    // Whatever the address, only a web address with a host may be fetched, and the request that
    // goes out is for that same web address.
    const QString logoUrl = siteConfigText(shown, "LOGO_URL", {});
    const QUrl url(logoUrl);
    if (isFetchableLogoUrl(url)) {
        const QString scheme = url.scheme().toLower();
        FUZZ_CHECK(scheme == u"http"_s || scheme == u"https"_s, "a non-web logo address passed");
        FUZZ_CHECK(!url.host().isEmpty(), "a logo address without a host passed");
        HttpRequest request;
        request.url = url;
        nam.reply.body = "<svg/>";
        try {
            (void)fuzz::run(send(nam, std::move(request)));
        } catch (const NetworkError&) {
        }
        const QUrl asked = nam.requested.last();
        FUZZ_CHECK(asked.scheme() == scheme && asked.host() == url.host(),
                   "the logo request went somewhere else");
    }
    return 0;
}
