/*
 * Offers a new version to the user and, when an in-place update is chosen, downloads the installer
 * behind a progress dialog and hands it over. showUpdateDialog() only presents the choices;
 * startUpdateDownload() opens the progress dialog and queues the start of its download. From then
 * on the download's signals drive everything: progress updates the bar, and finished or failed
 * closes the dialog. Cancelling takes the same route, as a failure marked as cancelled. Failures
 * are reported as toasts on the parent's side, since the dialog itself is about to go.
 */
#include "pages/update_dialog.h"

#include "platform/errors.h"
#include "services/diagnostics.h"
#include "services/installer_download.h"
#include "ui/button.h"
#include "ui/dialog.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tarvik {

using namespace Qt::StringLiterals;

ui::Dialog* showUpdateDialog(QWidget* parent, const UpdateInfo& info, ui::UrlOpener openUrl,
                             InstallNow installNow)
{
    QList<ui::DialogButton> buttons{
        {.label = QCoreApplication::translate("tarvik::UpdateDialog", "稍后"),
         .variant = ui::Button::Variant::Outline,
         .objectName = u"later"_s},
    };
    // Without a download address there is no "下载更新" button. The address is copied into the action,
    // because `info` is only a reference and may be gone by the time the button is pressed.
    if (info.downloadUrl) {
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
    // Independent of the download button: both appear when both are available. An empty installNow
    // adds nothing.
    if (installNow) {
        buttons.append({.label = QCoreApplication::translate("tarvik::UpdateDialog", "立即更新"),
                        .variant = ui::Button::Variant::Primary,
                        .onPressed = std::move(installNow),
                        .objectName = u"installNow"_s});
    }
    // Both versions go into a single arg() call, which fills them in one pass; a "%2" inside the
    // first version would be left as it is, not replaced by the second.
    return ui::Dialog::present(
        parent, QCoreApplication::translate("tarvik::UpdateDialog", "发现新版本"),
        QCoreApplication::translate("tarvik::UpdateDialog", "最新版本: %1\n当前版本: %2")
            .arg(outsideText(info.latestVersion, {}), info.currentVersion),
        buttons);
}

// The parameter inPlace is moved from first, so the download's settings are read from the member
// _inPlace. Members are initialised in the order of their declaration, so _inPlace must stay
// declared before _download.
UpdateDownloadDialog::UpdateDownloadDialog(const UpdateInfo& info,
                                           const ReleaseSignature& signature,
                                           InPlaceUpdates inPlace, QWidget* parent)
    : QDialog(parent), _info(info), _inPlace(std::move(inPlace)),
      _download(new InstallerDownload(QUrl(UpdateService::installerUrl()),
                                      UpdateService::kInstallerFileName, signature, _inPlace.nam,
                                      _inPlace.idleTimeout, _inPlace.tempRoot, this)),
      _bar(new QProgressBar(this)), _text(new QLabel(this)),
      _cancel(new ui::Button(tr("取消"), ui::Button::Variant::Outline, this))
{
    setObjectName(u"updateDownload"_s);
    setWindowTitle(tr("正在下载更新"));
    setModal(true);
    setMinimumWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    auto* title = new QLabel(tr("正在下载版本 %1").arg(info.latestVersion), this);
    title->setTextFormat(Qt::PlainText);
    ui::Theme::setTextStyle(title, ui::TextStyle::Title);
    column->addWidget(title);
    _bar->setObjectName(u"updateProgress"_s);
    _bar->setRange(0, 100);
    _bar->setTextVisible(false);
    _bar->setAccessibleName(tr("下载进度"));
    column->addWidget(_bar);
    _text->setObjectName(u"updateProgressText"_s);
    _text->setTextFormat(Qt::PlainText);
    ui::Theme::setTextStyle(_text, ui::TextStyle::Muted);
    column->addWidget(_text);
    column->addSpacing(16);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    _cancel->setObjectName(u"cancelUpdate"_s);
    row->addWidget(_cancel);
    column->addLayout(row);
    _cancel->setFocus(Qt::OtherFocusReason);

    // The button only asks the download to stop; the dialog closes later, when failed arrives with
    // its cancelled flag set.
    connect(_cancel, &QPushButton::clicked, _download, &InstallerDownload::cancel);
    connect(_download, &InstallerDownload::progress, this, &UpdateDownloadDialog::_onProgress);
    connect(_download, &InstallerDownload::finished, this, &UpdateDownloadDialog::_onFinished);
    connect(_download, &InstallerDownload::failed, this, &UpdateDownloadDialog::_onFailed);
    // Shows 0 of the signed size at once, so the dialog is not blank before the first progress
    // signal.
    _onProgress(0, signature.size());
}

UpdateDownloadDialog::~UpdateDownloadDialog() = default;

// Does not call QDialog::reject(), so the dialog stays open until the download reports its end and
// _onFailed() closes it. Closing here directly would skip the message about the cancelled update.
void UpdateDownloadDialog::reject()
{
    // Escape or the window's close: the same as "取消".
    _download->cancel();
}

void UpdateDownloadDialog::_onProgress(qint64 received, qint64 total)
{
    // Multiplied before dividing, in 64 bits: 1,500,000 of 6,000,000 gives 25. The division rounds
    // down, so 199 of 200 still shows 99. An unknown or zero total shows 0 instead of dividing by
    // zero.
    const int percent = total > 0 ? static_cast<int>(received * 100 / total) : 0;
    _bar->setValue(percent);
    const QLocale locale;
    _text->setText(tr("%1 / %2 (%3%)")
                       .arg(locale.formattedDataSize(received), locale.formattedDataSize(total))
                       .arg(percent));
}

void UpdateDownloadDialog::_onFinished(const QString& path)
{
    PendingUpdate pending;
    pending.version = _info.latestVersion;
    pending.previousVersion = _info.currentVersion;
    pending.folder = _download->folder();
    // Asked before the installer is handed over, since that step is meant to end the program.
    // Without a callback the agent counts as not running.
    pending.agentWasRunning = _inPlace.agentRunning && _inPlace.agentRunning();
    // A missing install action is thrown as an Error, so it takes the same path as an installer
    // that fails to start: the download folder is removed and the reason shown. On success the
    // folder stays, because the installer runs from it.
    try {
        if (!_inPlace.install)
            throw Error(
                ErrorKind{"tarvik::UpdateDownloadDialog",
                          QT_TRANSLATE_NOOP("tarvik::UpdateDownloadDialog", "无法启动安装程序")});
        _inPlace.install(path, pending);
    } catch (const std::exception&) {
        QDir(pending.folder).removeRecursively();
        _showFailure(std::current_exception());
    }
    // Reached after a successful handover too: QCoreApplication::exit(), as used by
    // InPlaceUpdates::forThisCopy(), only tells the event loop to end and then returns.
    done(QDialog::Accepted);
}

void UpdateDownloadDialog::_onFailed(const std::exception_ptr& failure, bool cancelled)
{
    // Cancelling was the user's own choice, so it gets a neutral message, not an error.
    if (cancelled)
        _toast(tr("已取消更新"), false);
    else
        _showFailure(failure);
    done(QDialog::Rejected);
}

void UpdateDownloadDialog::_showFailure(const std::exception_ptr& failure)
{
    // The toast gets a function, not finished text. It holds its own reference to the exception
    // and does not capture the dialog, so it can still run after the dialog is deleted. If no
    // toast host is found, nothing is shown.
    if (auto* toasts = ui::ToastHost::of(parentWidget()))
        toasts->show([failure] { return tr("更新失败: %1").arg(failureText(failure, {})); },
                     ui::ToastHost::Variant::Destructive);
}

void UpdateDownloadDialog::_toast(const QString& text, bool destructive)
{
    if (auto* toasts = ui::ToastHost::of(parentWidget()))
        toasts->show(text, destructive ? ui::ToastHost::Variant::Destructive
                                       : ui::ToastHost::Variant::Normal);
}

UpdateDownloadDialog* startUpdateDownload(QWidget* screen, const UpdateInfo& info,
                                          const ReleaseSignature& signature,
                                          const InPlaceUpdates& inPlace)
{
    auto* dialog =
        new UpdateDownloadDialog(info, signature, inPlace, screen ? screen->window() : nullptr);
    // The returned pointer is therefore good only until the dialog closes; a caller that keeps it
    // longer needs a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once without an event loop of its own, so the queued start below runs only
    // after control is back in the main loop.
    dialog->open();
    // From the event loop: a download that fails at once closes (and deletes) the dialog, which
    // the caller still holds until it returns.
    QMetaObject::invokeMethod(dialog->download(), &InstallerDownload::start, Qt::QueuedConnection);
    return dialog;
}

} // namespace tarvik
