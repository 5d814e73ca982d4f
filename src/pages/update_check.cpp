#include "pages/update_check.h"

#include "pages/update_dialog.h"
#include "services/update_service.h"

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

QCoro::Task<> runAutomaticUpdateCheck(QPointer<QWidget> screen, LibraryVersion version,
                                      ui::UrlOpener openUrl, QNetworkAccessManager* nam)
{
    // Nobody asked for this check, so nothing of it may reach the user but the offer itself:
    // an unloadable library, an unreachable server or an error reply all end here quietly.
    try {
        const QString current = version ? version() : QString();
        const UpdateInfo info = co_await UpdateService::checkUpdate(current, nam);
        if (!info.hasUpdate || !isScreenStillShown(screen))
            co_return;
        showUpdateDialog(screen, info, std::move(openUrl));
    } catch (...) {
    }
}

} // namespace tarvik
