#pragma once

#include <QString>

// The values fixed at build time (console, download server, agent library file name, version).
// Tests point the services at their own loopback servers through the one override below;
// production code never calls it.
namespace tarvik {

QString consoleBaseUrl();  // scheme and host, no trailing slash
QString downloadBaseUrl(); // ends with a slash
QString agentLibraryFileName();
QString applicationVersion();
// False in release builds, which talk to their servers over https only: an address from outside
// (a site's logo) that is plain http is not fetched there either.
bool plainHttpAllowed();

struct UrlOverridesForTesting {
    QString consoleBaseUrl;
    QString downloadBaseUrl;
};
// Empty members leave the build value in place; call with {} to restore both.
void setUrlOverridesForTesting(const UrlOverridesForTesting& overrides);
UrlOverridesForTesting urlOverridesForTesting();

} // namespace tarvik
