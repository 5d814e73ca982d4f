/*
 * Builds the update offer as a list of buttons and a text, then hands both to the shared dialog.
 * The download button exists only when the update carries an address.
 */
#include "pages/update_dialog.h"

#include "services/diagnostics.h"
#include "ui/dialog.h"

#include <QCoreApplication>

namespace tarvik {

using namespace Qt::StringLiterals;

ui::Dialog* showUpdateDialog(QWidget* parent, const UpdateInfo& info, ui::UrlOpener openUrl)
{
    QList<ui::DialogButton> buttons{
        {.label = QCoreApplication::translate("tarvik::UpdateDialog", "稍后"),
         .variant = ui::Button::Variant::Outline,
         .objectName = u"later"_s},
    };
    // Without an address only the "later" button is offered, and openUrl goes unused.
    if (info.downloadUrl) {
        // The lambda owns its opener and its own copy of the address, because the press comes
        // after this function has returned and info may be gone.
        buttons.append({.label = QCoreApplication::translate("tarvik::UpdateDialog", "下载更新"),
                        .variant = ui::Button::Variant::Primary,
                        .onPressed =
                            [openUrl = std::move(openUrl), url = QUrl(*info.downloadUrl)] {
                                // The browser's outcome is none of ours.
                                if (openUrl)
                                    openUrl(url);
                            },
                        .objectName = u"download"_s});
    }
    return ui::Dialog::present(
        parent, QCoreApplication::translate("tarvik::UpdateDialog", "发现新版本"),
        QCoreApplication::translate("tarvik::UpdateDialog", "最新版本: %1\n当前版本: %2")
            .arg(outsideText(info.latestVersion, {}), info.currentVersion),
        buttons);
}

} // namespace tarvik
