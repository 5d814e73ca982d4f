#pragma once

#include "services/update_service.h"
#include "ui/url_opener.h"

class QWidget;

namespace tarvik {

namespace ui {
class Dialog;
}

// The one dialog both update checks show: "发现新版本" with the latest and the current version,
// "稍后" (objectName "later") and, when there is an archive to fetch, "下载更新" ("download"),
// which closes the dialog and then hands the archive's address to openUrl. Opens over parent's
// window without waiting and deletes itself once closed.
ui::Dialog* showUpdateDialog(QWidget* parent, const UpdateInfo& info, ui::UrlOpener openUrl);

} // namespace tarvik
