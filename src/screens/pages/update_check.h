#pragma once

#include "services/release_signature.h"
#include "services/update_install.h"
#include "services/update_service.h"
#include "ui/url_opener.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tarvik {

// Where a screen learns the version of the agent library that runs: the agent service's
// libraryVersion() in the application, a plain value in a screen's tests. May throw.
using LibraryVersion = std::function<QString()>;

// What an update needs to be installed in place (Windows, the installed copy): the key that
// signs releases, and what happens with a verified installer. Screens take it from
// forThisCopy(); tests build their own.
struct InPlaceUpdates {
    bool enabled = false;
    std::optional<ReleasePublicKey> key;
    QNetworkAccessManager* nam = nullptr;
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
    QString tempRoot; // empty: the user's temporary folder
    // Whether the agent runs now: it is started again after the update when it did.
    std::function<bool()> agentRunning;
    // Hands the verified installer over and ends the program; throws Error when it cannot.
    std::function<void(const QString& installer, const PendingUpdate& pending)> install;

    // Enabled only on Windows, for the copy the installer put in place, and only when the
    // build's key is usable. Installs through UpdateInstall, recording the update in
    // `settings` (which outlive the installation's start), then quits.
    static InPlaceUpdates forThisCopy(Settings& settings, std::function<bool()> agentRunning = {});
};

// Shows the update dialog for `info` over `screen`. When the release is newer by version order
// and in-place updates apply, first fetches the installer's signature and checks it; only a
// signature that verifies adds "立即更新". Any failure of that step leaves the dialog as it
// always was. Shows nothing when `screen` is no longer shown by then.
QCoro::Task<> offerUpdate(QPointer<QWidget> screen, UpdateInfo info, ui::UrlOpener openUrl,
                          InPlaceUpdates inPlace);

// The update check that runs by itself when the home screen is set up. Asks `version` for the
// running version, checks the download server, and shows the update dialog over `screen` only
// when there is an update and `screen` is still shown (alive, and visible or still on its page
// stack under a pushed page). Never fails: the user did not ask for it, so every failure
// (library, network, server) ends it silently. Start it without awaiting:
//   runAutomaticUpdateCheck(this, version, openUrl);
QCoro::Task<> runAutomaticUpdateCheck(QPointer<QWidget> screen, LibraryVersion version,
                                      ui::UrlOpener openUrl, QNetworkAccessManager* nam = nullptr,
                                      InPlaceUpdates inPlace = {});

// Whether a screen still counts as shown for an update check's result: alive and visible, or
// covered by a page pushed over it on the same stack. A screen taken off its stack (log-out)
// is not, even before it is deleted.
bool isScreenStillShown(const QWidget* screen);

} // namespace tarvik
