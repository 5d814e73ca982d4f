/*
 * Builds a card of switches whose starting positions come from the stored settings and the
 * autostart entry. A toggle passes through one shared path, _apply, which runs the matching setter
 * and turns a thrown exception into a switch put back and an error toast. The setters therefore
 * report failure by throwing, not by a return value. The settings and autostart objects are held
 * by reference and used on later toggles.
 */
#include "pages/general_card.h"

#include "pages/setting_row.h"
#include "platform/app_settings.h"
#include "platform/autostart.h"
#include "ui/card.h"
#include "ui/switch.h"
#include "ui/toast_host.h"

#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace tarvik {

GeneralCard::GeneralCard(AppSettings& settings, Autostart& autostart, QWidget* parent)
    : QWidget(parent), _settings(settings), _autostartEntry(autostart)
{
    setObjectName(u"generalCard"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::Card(u"常规"_s, this);
    card->contentLayout()->setSpacing(4);
    layout->addWidget(card);

    // Read from the file or registry value itself: the user or another tool may have changed
    // it since the last time.
    _autostart = _addRow(card, u"autostart"_s, u"power-off"_s, u"开机自启动"_s,
                         u"登录系统后在后台启动 Tarvik"_s, _autostartEntry.isEnabled());
    _connectAtStart = _addRow(card, u"connectAtStart"_s, u"play"_s, u"启动时自动连接"_s,
                              u"打开 Tarvik 后自动启动代理"_s, _settings.connectAtStart());
    _notices = _addRow(card, u"connectionNotices"_s, u"bell"_s, u"连接状态通知"_s,
                       u"窗口不在前台时提示连接断开与恢复"_s, _settings.connectionNotices());

    // Connected only after the rows have set their starting positions; earlier, setChecked(true)
    // would emit toggled and write the value just read straight back.
    connect(_autostart, &QAbstractButton::toggled, this, [this](bool on) {
        _apply(_autostart, on, [this](bool value) { _autostartEntry.setEnabled(value); });
    });
    connect(_connectAtStart, &QAbstractButton::toggled, this, [this](bool on) {
        _apply(_connectAtStart, on, [this](bool value) { _settings.setConnectAtStart(value); });
    });
    connect(_notices, &QAbstractButton::toggled, this, [this](bool on) {
        _apply(_notices, on, [this](bool value) { _settings.setConnectionNotices(value); });
    });
}

ui::Switch* GeneralCard::_addRow(ui::Card* card, const QString& name, const QString& icon,
                                 const QString& label, const QString& value, bool on)
{
    auto* toggle = new ui::Switch;
    // The name is a prefix: "autostart" gives "autostartSwitch" here and "autostartRow" for the
    // row.
    toggle->setObjectName(name + u"Switch"_s);
    toggle->setAccessibleName(label);
    toggle->setAccessibleDescription(value);
    toggle->setChecked(on);
    auto* row = new SettingRow(icon, value, label, toggle, card);
    row->setObjectName(name + u"Row"_s);
    card->contentLayout()->addWidget(row);
    return toggle;
}

void GeneralCard::_apply(ui::Switch* toggle, bool on, const std::function<void(bool)>& store)
{
    // The switch has already moved when this runs, so success needs no further step.
    try {
        store(on);
    } catch (const std::exception& e) {
        {
            // Without the blocker, putting the switch back would emit toggled and call the store
            // again with the opposite value. If turning on fails, on is true and the switch
            // returns to false in silence.
            const QSignalBlocker quiet(toggle);
            toggle->setChecked(!on);
        }
        // A window without a toast host shows no reason, but the switch has still gone back.
        if (auto* toasts = ui::ToastHost::of(this))
            toasts->show(QString::fromUtf8(e.what()), ui::ToastHost::Variant::Destructive);
    }
}

} // namespace tarvik
