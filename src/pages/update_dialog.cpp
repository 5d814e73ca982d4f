#include "pages/update_dialog.h"

#include "ui/dialog.h"

namespace tarvik {

using namespace Qt::StringLiterals;

ui::Dialog* showUpdateDialog(QWidget* parent, const UpdateInfo& info, ui::UrlOpener openUrl)
{
    QList<ui::DialogButton> buttons{
        {.label = u"稍后"_s, .variant = ui::Button::Variant::Outline, .objectName = u"later"_s},
    };
    if (info.downloadUrl) {
        buttons.append({.label = u"下载更新"_s,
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
        parent, u"发现新版本"_s,
        u"最新版本: "_s + info.latestVersion + u"\n当前版本: "_s + info.currentVersion, buttons);
}

} // namespace tarvik
