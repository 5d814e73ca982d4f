#include "pages/update_check.h"

#include "pages/update_dialog.h"
#include "platform/errors.h"
#include "services/update_service.h"

#include <QCoreApplication>
#include <QStackedWidget>

namespace tarvik {

bool isScreenStillShown(const QWidget* screen)
{
    if (!screen)
        return false;
    if (screen->isVisible())
        return true;
    const auto* stack = qobject_cast<const QStackedWidget*>(screen->parentWidget());
    return stack && stack->isVisible() && stack->indexOf(screen) >= 0;
}

InPlaceUpdates InPlaceUpdates::forThisCopy(Settings& settings, std::function<bool()> agentRunning)
{
    InPlaceUpdates inPlace;
    inPlace.agentRunning = std::move(agentRunning);
    inPlace.install = [&settings](const QString& installer, const PendingUpdate& pending) {
        UpdateInstall::startInstaller(installer, pending, settings);
        // The installer replaces this program's files: it must be gone by then. The same end
        // as the tray's "退出".
        QCoreApplication::exit(0);
    };
    if (!UpdateInstall::isInstalledCopy())
        return inPlace;
    try {
        inPlace.key = ReleasePublicKey::builtIn();
        inPlace.enabled = true;
    } catch (const Error&) {
        // A build without a usable key offers no in-place update.
    }
    return inPlace;
}

QCoro::Task<> offerUpdate(QPointer<QWidget> screen, UpdateInfo info, ui::UrlOpener openUrl,
                          InPlaceUpdates inPlace)
{
    std::optional<ReleaseSignature> signature;
    if (inPlace.enabled && inPlace.key && info.hasUpdate &&
        UpdateService::isNewer(info.latestVersion, info.currentVersion)) {
        // Whatever goes wrong here only means no in-place update is offered this time: the
        // archive stays on offer as before.
        try {
            signature = co_await UpdateService::fetchInstallerSignature(info.latestVersion,
                                                                        *inPlace.key, inPlace.nam);
        } catch (...) {
        }
    }
    if (!isScreenStillShown(screen))
        co_return;
    InstallNow installNow;
    if (signature) {
        installNow = [screen, info, signature = *signature, inPlace] {
            if (screen)
                startUpdateDownload(screen, info, signature, inPlace);
        };
    }
    showUpdateDialog(screen, info, std::move(openUrl), std::move(installNow));
}

QCoro::Task<> runAutomaticUpdateCheck(QPointer<QWidget> screen, LibraryVersion version,
                                      ui::UrlOpener openUrl, QNetworkAccessManager* nam,
                                      InPlaceUpdates inPlace)
{
    // Nobody asked for this check, so nothing of it may reach the user but the offer itself:
    // an unloadable library, an unreachable server or an error reply all end here quietly.
    try {
        const QString current = version ? version() : QString();
        const UpdateInfo info = co_await UpdateService::checkUpdate(current, nam);
        if (!info.hasUpdate || !isScreenStillShown(screen))
            co_return;
        co_await offerUpdate(screen, info, std::move(openUrl), std::move(inPlace));
    } catch (...) {
    }
}

} // namespace tarvik
