/*
 * Wraps QDesktopServices in a callable that screens can keep and invoke.
 */
#include "ui/url_opener.h"

#include <QDesktopServices>

namespace tarvik::ui {

UrlOpener systemUrlOpener()
{
    return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

} // namespace tarvik::ui
