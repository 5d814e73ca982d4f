#pragma once

#include "platform/app_constants.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <nlohmann/json_fwd.hpp>

// How the login screen reads the console's site configuration and judges the logo it names.
// Qt Core only, so the fuzz targets reach exactly the code the screen runs.
namespace tarvik {

// The text under `key`, exactly as stored; `fallback` when there is no configuration, the key is
// missing, or its value is not a text (null included).
QString siteConfigText(const nlohmann::json* config, const char* key, const QString& fallback);

// "ALLOW_REGISTER": a boolean as it is, an integer unless 0, a text only when exactly "true" or
// "1"; anything else (missing, null, a real number, a list, an object) allows registration.
bool siteAllowsRegistration(const nlohmann::json* config);

// True for an absolute https address with a host, or http where `allowPlainHttp`: the only logos
// that are fetched.
bool isFetchableLogoUrl(const QUrl& url, bool allowPlainHttp = plainHttpAllowed());

// True when the SVG text refers to nothing outside itself: every href names a fragment of the
// document or embeds a PNG, JPEG or GIF picture, and there is no style sheet link or external
// entity. The SVG renderer would otherwise read local files (or, on Windows, network shares)
// named by a remote server.
bool isSelfContainedSvg(const QByteArray& svg);

} // namespace tarvik
