#pragma once

#include "ui/url_opener.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QNetworkAccessManager;

namespace tarvik {

// Where a screen learns the version of the agent library that runs: the agent service's
// libraryVersion() in the application, a plain value in a screen's tests. May throw.
using LibraryVersion = std::function<QString()>;

// The update check that runs by itself when the home screen is set up. Asks `version` for the
// running version, checks the download server, and shows the update dialog over `screen` only
// when there is an update and `screen` is still shown (alive, and visible or still on its page
// stack under a pushed page). Never fails: the user did not ask for it, so every failure
// (library, network, server) ends it silently. Start it without awaiting:
//   runAutomaticUpdateCheck(this, version, openUrl);
QCoro::Task<> runAutomaticUpdateCheck(QPointer<QWidget> screen, LibraryVersion version,
                                      ui::UrlOpener openUrl, QNetworkAccessManager* nam = nullptr);

// Whether a screen still counts as shown for an update check's result: alive and visible, or
// covered by a page pushed over it on the same stack. A screen taken off its stack (log-out)
// is not, even before it is deleted.
bool isScreenStillShown(const QWidget* screen);

} // namespace tarvik
