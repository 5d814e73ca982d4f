/*
 * Hands out the values fixed at build time; the two server addresses first consult one
 * process-wide override record, where an empty member lets the compiled-in literal through.
 */
#include "platform/app_constants.h"

#include "build_config.h"

namespace tarvik {
namespace {
UrlOverridesForTesting& overrides()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static UrlOverridesForTesting value;
    return value;
}
} // namespace

QString consoleBaseUrl()
{
    const QString& o = overrides().consoleBaseUrl;
    return o.isEmpty() ? QStringLiteral(TARVIK_CONSOLE_URL_LITERAL) : o;
}

QString downloadBaseUrl()
{
    const QString& o = overrides().downloadBaseUrl;
    return o.isEmpty() ? QStringLiteral(TARVIK_DOWNLOAD_URL_LITERAL) : o;
}

QString agentLibraryFileName()
{
    return QStringLiteral(TARVIK_AGENT_LIBRARY_LITERAL);
}

QString applicationVersion()
{
    return QStringLiteral(TARVIK_VERSION_LITERAL);
}

bool plainHttpAllowed()
{
    return TARVIK_REQUIRE_HTTPS == 0;
}

UrlOverridesForTesting urlOverridesForTesting()
{
    return overrides();
}

void setUrlOverridesForTesting(const UrlOverridesForTesting& value)
{
    overrides() = value;
}

} // namespace tarvik
