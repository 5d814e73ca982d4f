/*
 * Builds the settings page as a scrolling column of cards and runs the update check started from
 * one of its rows. The constructor creates the rows without their translated texts, and the
 * bindTexts callbacks fill these in. _isChecking is the state behind the update row: _checkUpdate
 * sets it, and _render turns it into an active or inert row and an icon or spinner. The check is a
 * coroutine, so the page may be popped or deleted while it waits, and it has to look again after
 * each wait before it touches the page. The log and diagnostics rows exist only when an agent
 * service was passed in.
 */
#include "pages/config_page.h"

#include "pages/general_card.h"
#include "pages/log_page.h"
#include "pages/setting_row.h"
#include "pages/update_check.h"
#include "pages/update_dialog.h"
#include "platform/app_constants.h"
#include "services/agent_service.h"
#include "services/diagnostics.h"
#include "services/http.h"
#include "services/proxy_auth.h"
#include "services/settings.h"
#include "services/update_service.h"
#include "ui/card.h"
#include "ui/header_bar.h"
#include "ui/icon.h"
#include "ui/language.h"
#include "ui/page_stack.h"
#include "ui/scroll_column.h"
#include "ui/spinner.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <exception>

namespace tarvik {

using namespace Qt::StringLiterals;

// An empty version function gives an empty version text. The rows and the spinner must exist
// before the closing _render call, which uses them without a null check.
ConfigPage::ConfigPage(Settings& settings, Autostart& autostart, const LibraryVersion& version,
                       ui::UrlOpener openUrl, AgentService* agentService, QWidget* parent)
    : QWidget(parent), _settings(settings), _autostart(autostart), _openUrl(std::move(openUrl)),
      _agentService(agentService), _version(version ? version() : QString())
{
    setObjectName(u"configPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new ui::HeaderBar({}, this);
    layout->addWidget(header);

    auto* scroll = new ui::ScrollColumn(600, this);
    layout->addWidget(scroll, 1);

    scroll->contentLayout()->addWidget(new GeneralCard(_settings, _autostart, scroll->column(),
                                                       ProxyAuth::of(networkAccessManager())));

    auto* card = new ui::Card({}, scroll->column());
    card->contentLayout()->setSpacing(4);
    scroll->contentLayout()->addWidget(card);
    scroll->contentLayout()->addStretch(1);

    // The version is the library's own text: only the label follows the language.
    auto* versionRow = _buildSettingRow(
        u"tag"_s,
        outsideText(_version, agentService ? secretsToHide(*agentService) : QStringList()), {},
        nullptr);
    versionRow->setObjectName(u"versionRow"_s);
    card->contentLayout()->addWidget(versionRow);

    // Spinner and icon share the trailing slot; _render shows one of them.
    auto* updateTrailing = new QWidget;
    auto* slot = new QStackedLayout(updateTrailing);
    _updateSpinner = new ui::Spinner(16, updateTrailing);
    _updateSpinner->setStrokeWidth(2);
    _updateSpinner->setObjectName(u"updateSpinner"_s);
    _updateIcon = new ui::IconLabel(u"refresh-cw"_s, 16, ui::Role::MutedForeground, updateTrailing);
    _updateIcon->setObjectName(u"updateIcon"_s);
    slot->addWidget(_updateIcon);
    slot->addWidget(_updateSpinner);
    // The slot is fixed at the 16 units of both the icon and the spinner, so the row does not
    // shift when one replaces the other.
    updateTrailing->setFixedSize(16, 16);
    _updateRow = _buildSettingRow(u"download"_s, {}, {}, updateTrailing);
    _updateRow->setObjectName(u"updateRow"_s);
    card->contentLayout()->addWidget(_updateRow);

    const QString website = consoleBaseUrl();
    auto* websiteRow =
        _buildSettingRow(u"globe"_s, website, {},
                         new ui::IconLabel(u"external-link"_s, 16, ui::Role::MutedForeground),
                         [open = _openUrl, url = QUrl(website)] {
                             if (open)
                                 open(url);
                         });
    websiteRow->setObjectName(u"websiteRow"_s);
    card->contentLayout()->addWidget(websiteRow);

    if (_agentService) {
        QVBoxLayout* cards = scroll->contentLayout();
        // Inserted by index, because the stretch has already been added and must stay last.
        // Counting from the general card as 0, the about card is 1 and the stretch 2: the new card
        // takes 2 and the stretch moves to 3.
        cards->insertWidget(cards->indexOf(card) + 1, _buildDiagnosticsCard());
    }

    // The local pointers are captured by value, since the callback is kept after the constructor's
    // variables are gone.
    ui::bindTexts(this, [=, this] {
        header->setTitle(tr("设置"));
        card->setTitle(tr("关于"));
        versionRow->setLabel(tr("当前版本"));
        _updateRow->setLabel(tr("检查更新"));
        _updateRow->setValue(tr("从服务器获取最新版本"));
        websiteRow->setLabel(tr("官网"));
    });
    _render();
}

// Call only with an agent service set: both rows made here lead to methods that dereference
// _agentService. The card has no parent until the caller inserts it into a layout.
QWidget* ConfigPage::_buildDiagnosticsCard()
{
    auto* card = new ui::Card;
    card->setObjectName(u"diagnosticsCard"_s);
    card->contentLayout()->setSpacing(4);
    auto* logs =
        _buildSettingRow(u"scroll-text"_s, {}, {},
                         new ui::IconLabel(u"chevron-right"_s, 16, ui::Role::MutedForeground),
                         [this] { _openLogs(); });
    logs->setObjectName(u"logsRow"_s);
    card->contentLayout()->addWidget(logs);
    auto* report = _buildSettingRow(u"clipboard-list"_s, {}, {},
                                    new ui::IconLabel(u"copy"_s, 16, ui::Role::MutedForeground),
                                    [this] { _copyDiagnostics(); });
    report->setObjectName(u"diagnosticsRow"_s);
    card->contentLayout()->addWidget(report);
    ui::bindTexts(card, [=] {
        card->setTitle(tr("诊断"));
        logs->setLabel(tr("运行日志"));
        logs->setValue(tr("查看代理的运行输出"));
        report->setLabel(tr("复制诊断信息"));
        report->setValue(tr("版本、系统、连接状态和最近 50 行日志"));
    });
    return card;
}

void ConfigPage::_openLogs()
{
    // The log page is created only once a stack is found, so without one nothing is allocated and
    // the click has no effect.
    if (auto* stack = ui::PageStack::of(this))
        stack->push(new LogPage(*_agentService));
}

void ConfigPage::_copyDiagnostics()
{
    QGuiApplication::clipboard()->setText(diagnosticsReport(*_agentService));
    if (auto* toasts = ui::ToastHost::of(this))
        toasts->show(tr("已复制"), ui::ToastHost::Variant::Normal);
}

// The value comes before the label, and both are strings, so swapped arguments would still
// compile. The row starts as a child of the page and moves to the card's widget when it is added
// to that card's layout.
SettingRow* ConfigPage::_buildSettingRow(const QString& icon, const QString& value,
                                         const QString& label, QWidget* trailing,
                                         std::function<void()> onTap)
{
    auto* row = new SettingRow(icon, value, label, trailing, this);
    row->setOnTap(std::move(onTap));
    return row;
}

// Brings the update row in line with _isChecking; call it after every change of that flag.
void ConfigPage::_render()
{
    // A running check leaves the row inert, so a second one cannot start.
    if (_isChecking)
        _updateRow->setOnTap({});
    else
        _updateRow->setOnTap([this] { _checkUpdate(); });
    // The cast relies on the spinner staying a direct child of the widget whose layout is the
    // stacked one. The constructor sets it up that way, so moving the spinner into another
    // container would break this line.
    auto* slot = static_cast<QStackedLayout*>(_updateSpinner->parentWidget()->layout());
    slot->setCurrentWidget(_isChecking ? static_cast<QWidget*>(_updateSpinner) : _updateIcon);
}

QCoro::Task<> ConfigPage::_checkUpdate()
{
    // Tracks the page across the waits below: it becomes null if the page is deleted, when members
    // may no longer be read.
    QPointer<ConfigPage> self(this);
    // Set before the first wait, so the row is already inert when control returns to the event
    // loop.
    _isChecking = true;
    _render();
    try {
        const UpdateInfo info = co_await UpdateService::checkUpdate(_version, nullptr, true);
        // Gone back meanwhile: the outcome belongs to no screen any more. The popped page is
        // only deleted later, so being alive is not enough.
        if (!isScreenStillShown(self))
            co_return;
        if (info.hasUpdate) {
            // Named, not temporaries of the awaited call: GCC 12 destroys such temporaries twice.
            QPointer<AgentService> agent = _agentService;
            const QPointer<QWidget> page(this);
            // The callback holds a guarded pointer of its own, not the page, and answers false
            // once the service is gone.
            InPlaceUpdates inPlace = InPlaceUpdates::forThisCopy(
                _settings, [agent] { return agent && agent->isRunning(); });
            co_await offerUpdate(page, info, _openUrl, std::move(inPlace));
        } else if (auto* toasts = ui::ToastHost::of(this)) {
            toasts->show(tr("已是最新版本"), ui::ToastHost::Variant::Normal);
        }
    } catch (const std::exception&) {
        if (!isScreenStillShown(self))
            co_return;
        // The toast gets a function instead of finished text. It therefore owns the exception and
        // a copy of the secrets, and needs neither the page nor this catch block to live on.
        if (auto* toasts = ui::ToastHost::of(this))
            toasts->show(
                [failure = std::current_exception(),
                 secrets = _agentService ? secretsToHide(*_agentService) : QStringList()] {
                    return tr("检查更新失败: %1").arg(failureText(failure, secrets));
                },
                ui::ToastHost::Variant::Destructive);
    }
    // Checked again because the update offer was another wait in which the page could go. The
    // early returns leave _isChecking set, which matters to nobody once the page is off screen.
    if (!isScreenStillShown(self))
        co_return;
    _isChecking = false;
    _render();
}

} // namespace tarvik
