#pragma once

#include "pages/update_check.h"
#include "services/update_service.h"
#include "ui/url_opener.h"

#include <QDialog>

#include <exception>
#include <functional>

class QLabel;
class QProgressBar;
class QWidget;

namespace tarvik {

class InstallerDownload;

namespace ui {
class Button;
class Dialog;
} // namespace ui

// "立即更新": what the dialog's third button does. Empty: the button is not there.
using InstallNow = std::function<void()>;

// The one dialog both update checks show: "发现新版本" with the latest and the current version,
// "稍后" (objectName "later") and, when there is an archive to fetch, "下载更新" ("download"),
// which closes the dialog and then hands the archive's address to openUrl; and, when an
// in-place update was verified, "立即更新" ("installNow"). Opens over parent's window without
// waiting and deletes itself once closed.
ui::Dialog* showUpdateDialog(QWidget* parent, const UpdateInfo& info, ui::UrlOpener openUrl,
                             InstallNow installNow = {});

// Downloads the installer with a progress bar (bytes and percent) and "取消", checks its
// signature over the whole file, and hands it to inPlace.install. A failure, including a
// cancel, deletes the download and says what failed in a toast on `screen`'s window.
class UpdateDownloadDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateDownloadDialog)

public:
    UpdateDownloadDialog(const UpdateInfo& info, const ReleaseSignature& signature,
                         InPlaceUpdates inPlace, QWidget* parent);
    ~UpdateDownloadDialog() override;

    InstallerDownload* download() const { return _download; }
    void reject() override;

private:
    void _onProgress(qint64 received, qint64 total);
    void _onFinished(const QString& path);
    void _onFailed(const std::exception_ptr& failure, bool cancelled);
    void _toast(const QString& text, bool destructive);
    void _showFailure(const std::exception_ptr& failure);

    UpdateInfo _info;
    InPlaceUpdates _inPlace;
    InstallerDownload* _download;
    QProgressBar* _bar;
    QLabel* _text;
    ui::Button* _cancel;
};

// Opens the download dialog over screen's window and starts the download.
UpdateDownloadDialog* startUpdateDownload(QWidget* screen, const UpdateInfo& info,
                                          const ReleaseSignature& signature,
                                          const InPlaceUpdates& inPlace);

} // namespace tarvik
