/*
 * Shows the general settings as rows of switches, a language choice and, when proxy support is
 * passed in, a proxy row. Each control starts from the stored value, and a change is written at
 * once, with no separate save step. If writing throws a standard exception, the control goes back
 * to its earlier value and a toast tells why, so it does not show a setting that was not stored.
 * Rows are found again by object name when their texts are set. The proxy work runs in coroutines,
 * which check that the card still exists after each wait.
 */
#include "pages/general_card.h"

#include "pages/setting_row.h"
#include "platform/app_constants.h"
#include "platform/autostart.h"
#include "services/diagnostics.h"
#include "services/proxy_auth.h"
#include "services/settings.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/language.h"
#include "ui/switch.h"
#include "ui/tab_switch.h"
#include "ui/toast_host.h"

#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace tarvik {

// The order matters: rows first, then the texts, which look the rows up, and last the toggled
// connections. The switches already have their initial values by then, so opening the page writes
// nothing back.
GeneralCard::GeneralCard(Settings& settings, Autostart& autostart, QWidget* parent,
                         ProxyAuth* proxyAuth)
    : QWidget(parent), _settings(settings), _autostartEntry(autostart), _proxyAuth(proxyAuth),
      _card(new ui::Card({}, this))
{
    setObjectName(u"generalCard"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _card->contentLayout()->setSpacing(4);
    layout->addWidget(_card);

    // Read from the file or registry value itself: the user or another tool may have changed
    // it since the last time.
    _autostart = _addRow(_card, u"autostart"_s, u"power-off"_s, _autostartEntry.isEnabled());
    _connectAtStart = _addRow(_card, u"connectAtStart"_s, u"play"_s, _settings.connectAtStart());
    _notices = _addRow(_card, u"connectionNotices"_s, u"bell"_s, _settings.connectionNotices());
    _minimizeToTray =
        _addRow(_card, u"minimizeToTray"_s, u"app-window-x"_s, _settings.minimizeToTray());
    _addLanguageRow(_card);
    if (_proxyAuth)
        _addProxyRow(_card);
    ui::bindTexts(this, [this] { _retranslate(); });

    // _autostart is the switch on the card, while _autostartEntry is the system entry that it
    // changes.
    connect(_autostart, &QAbstractButton::toggled, this, [this](bool on) {
        _apply(_autostart, on, [this](bool value) { _autostartEntry.setEnabled(value); });
    });
    connect(_connectAtStart, &QAbstractButton::toggled, this, [this](bool on) {
        _apply(_connectAtStart, on, [this](bool value) { _settings.setConnectAtStart(value); });
    });
    connect(_notices, &QAbstractButton::toggled, this, [this](bool on) {
        _apply(_notices, on, [this](bool value) { _settings.setConnectionNotices(value); });
    });
    connect(_minimizeToTray, &QAbstractButton::toggled, this, [this](bool on) {
        _apply(_minimizeToTray, on, [this](bool value) { _settings.setMinimizeToTray(value); });
    });
}

// The name is a key shared with _retranslate: "autostart" gives "autostartSwitch" and
// "autostartRow". A row renamed here but not there would not be found. The caller connects the
// returned switch.
ui::Switch* GeneralCard::_addRow(ui::Card* card, const QString& name, const QString& icon, bool on)
{
    auto* toggle = new ui::Switch;
    toggle->setObjectName(name + u"Switch"_s);
    toggle->setChecked(on);
    auto* row = new SettingRow(icon, {}, {}, toggle, card);
    row->setObjectName(name + u"Row"_s);
    card->contentLayout()->addWidget(row);
    return toggle;
}

void GeneralCard::_addLanguageRow(ui::Card* card)
{
    // Each language is named in its own words, so that a reader of either finds theirs.
    const ui::LanguageChoice stored = ui::languageChoiceFromCode(_settings.language());
    _language =
        new ui::TabSwitch({{ui::languageChoiceCode(ui::LanguageChoice::System), {}},
                           {ui::languageChoiceCode(ui::LanguageChoice::Chinese), u"简体中文"_s},
                           {ui::languageChoiceCode(ui::LanguageChoice::English), u"English"_s}});
    _language->setObjectName(u"languageSwitch"_s);
    // As wide as its segments and no wider: the row's texts take the rest.
    _language->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The stored code has been turned into a choice and back, so the value selected is one of the
    // three codes listed above.
    _language->setCurrentValue(ui::languageChoiceCode(stored));
    auto* row = new SettingRow(u"languages"_s, {}, {}, _language, card);
    row->setObjectName(u"languageRow"_s);
    card->contentLayout()->addWidget(row);
    connect(_language, &ui::TabSwitch::changed, this, &GeneralCard::_chooseLanguage);
}

// An empty _proxy means a direct connection: the row is still shown, but no credentials are looked
// up and the button stays hidden.
void GeneralCard::_addProxyRow(ui::Card* card)
{
    // Asked of the system's setting when the page opens, as each request asks it.
    _proxy = _proxyAuth->proxyFor(QUrl(consoleBaseUrl()));
    _forgetProxy = new ui::Button({}, ui::Button::Variant::Outline);
    _forgetProxy->setObjectName(u"forgetProxyCredentials"_s);
    // Hidden until _readProxyCredentials reports that something is remembered, so the button does
    // not appear and then vanish.
    _forgetProxy->setVisible(false);
    _proxyRow = new SettingRow(u"globe"_s, {}, {}, _forgetProxy, card);
    _proxyRow->setObjectName(u"proxyRow"_s);
    card->contentLayout()->addWidget(_proxyRow);
    connect(_forgetProxy, &QPushButton::clicked, this, [this] { _forgetProxyCredentials(); });
    if (!_proxy.isEmpty())
        _readProxyCredentials();
}

// Started without being awaited, so the page opens at once and the button may appear a little
// later.
QCoro::Task<> GeneralCard::_readProxyCredentials()
{
    QPointer self(this);
    bool remembered = false;
    try {
        remembered = co_await _proxyAuth->isRemembered(_proxy);
    } catch (...) {
        // Unreadable now: nothing is offered to forget; the page reads again when it opens.
        remembered = false;
    }
    // The card may have been deleted during the wait; its members must not be touched before this
    // test.
    if (!self)
        co_return;
    _forgetProxy->setVisible(remembered);
}

QCoro::Task<> GeneralCard::_forgetProxyCredentials()
{
    QPointer self(this);
    // Disabled for the length of the wait, so a second click cannot start another removal.
    _forgetProxy->setEnabled(false);
    std::exception_ptr failure;
    try {
        co_await _proxyAuth->forget(_proxy);
    } catch (...) {
        // Kept for later, so that success and failure share the lifetime check and the button's
        // reset below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    _forgetProxy->setEnabled(true);
    // After a failure the button stays, so the user can try again; after success there is nothing
    // left to forget.
    _forgetProxy->setVisible(failure != nullptr);
    if (failure)
        _showFailure(failure);
    else if (auto* toasts = ui::ToastHost::of(this))
        toasts->show(tr("已删除保存的网络代理凭据"), ui::ToastHost::Variant::Normal);
}

void GeneralCard::_chooseLanguage(const QString& code)
{
    // Read before the write is tried, so there is a value to return to if it fails.
    const QString before = ui::languageChoiceCode(ui::languageChoiceFromCode(_settings.language()));
    try {
        _settings.setLanguage(code);
    } catch (const std::exception&) {
        _language->setCurrentValue(before);
        _showFailure(std::current_exception());
        return;
    }
    // Reached only after the choice was stored, so a failed write leaves the interface in its
    // present language.
    ui::setLanguage(ui::resolveLanguage(ui::languageChoiceFromCode(code)));
}

// Runs through bindTexts and needs the switch and language rows in place; the proxy row is
// optional and tested for.
void GeneralCard::_retranslate()
{
    _card->setTitle(tr("常规"));
    const auto name = [this](const QString& row, const QString& label, const QString& value) {
        // The result is used unchecked, so every name passed below must belong to a row built with
        // that name plus "Row".
        auto* r = findChild<SettingRow*>(row + u"Row"_s);
        r->setLabel(label);
        r->setValue(value);
        // The switch has no text of its own, so the row's label and value are given to it for
        // screen readers.
        if (auto* toggle = qobject_cast<ui::Switch*>(r->trailing())) {
            toggle->setAccessibleName(label);
            toggle->setAccessibleDescription(value);
        }
    };
    name(u"autostart"_s, tr("开机自启动"), tr("登录系统后在后台启动 Tarvik"));
    name(u"connectAtStart"_s, tr("启动时自动连接"), tr("打开 Tarvik 后自动启动代理"));
    name(u"connectionNotices"_s, tr("连接状态通知"), tr("窗口不在前台时提示连接断开与恢复"));
    name(u"minimizeToTray"_s, tr("关闭窗口时最小化到托盘"),
         tr("关闭窗口后 Tarvik 在托盘中继续运行"));
    // The switch beside it says what there is to choose: no line of explanation, which would
    // have to wrap beside it.
    name(u"language"_s, tr("语言"), {});
    _language->setLabel(ui::languageChoiceCode(ui::LanguageChoice::System), tr("跟随系统"));
    _language->setAccessibleName(tr("语言"));
    if (_proxyRow) {
        _proxyRow->setLabel(tr("网络代理"));
        _proxyRow->setValue(_proxy.isEmpty() ? tr("直接连接控制台")
                                             : tr("经由 %1 连接控制台").arg(_proxy));
        _forgetProxy->setText(tr("忘记凭据"));
        _forgetProxy->setAccessibleDescription(tr("删除为这个网络代理保存的用户名和密码"));
    }
}

// Writes a switch's new state through store and undoes the switch if that throws. With on = true
// and a failing store, the switch goes back to off.
void GeneralCard::_apply(ui::Switch* toggle, bool on, const std::function<void(bool)>& store)
{
    try {
        store(on);
    } catch (const std::exception&) {
        {
            // Without the blocker, setting the switch back would emit toggled and call _apply
            // again with the opposite value, which would be another write. The inner block ends
            // the blocking before the toast is shown.
            const QSignalBlocker quiet(toggle);
            toggle->setChecked(!on);
        }
        _showFailure(std::current_exception());
    }
}

// The toast's function shares ownership of the exception, so its text can still be built after the
// catch block has ended. Without a toast host the failure is not shown.
void GeneralCard::_showFailure(const std::exception_ptr& failure)
{
    // Nothing here holds a token: what these failures quote is a settings file, the system's
    // start-up entry or the credential store.
    if (auto* toasts = ui::ToastHost::of(this))
        toasts->show([failure] { return failureText(failure, {}); },
                     ui::ToastHost::Variant::Destructive);
}

} // namespace tarvik
