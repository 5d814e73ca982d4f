#pragma once

#include <QCoroTask>
#include <QWidget>

#include <exception>
#include <functional>

namespace tarvik {

class Settings;
class Autostart;
class ProxyAuth;
class SettingRow;
namespace ui {
class Button;
class Card;
class Switch;
class TabSwitch;
} // namespace ui

// The settings card "常规": start at login, connect at start, connection notices, what closing
// the window does, and the language. Each control shows what is stored when the card is made; a
// change that cannot be stored puts the control back and says why in a destructive toast. A new
// language applies at once, to every screen.
// With the client's ProxyAuth it also shows the network proxy through which the console is
// reached (or that it is reached directly), and offers to forget the credentials remembered for
// it.
class GeneralCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeneralCard)

public:
    // settings, autostart and proxyAuth outlive the card.
    GeneralCard(Settings& settings, Autostart& autostart, QWidget* parent = nullptr,
                ProxyAuth* proxyAuth = nullptr);

    ui::Switch* autostartSwitch() const { return _autostart; }
    ui::Switch* connectAtStartSwitch() const { return _connectAtStart; }
    ui::Switch* noticesSwitch() const { return _notices; }
    ui::Switch* minimizeToTraySwitch() const { return _minimizeToTray; }
    // Segments "system", "zh_CN" and "en".
    ui::TabSwitch* languageSwitch() const { return _language; }
    // Null without a ProxyAuth. Its button shows while credentials are remembered.
    SettingRow* proxyRow() const { return _proxyRow; }
    ui::Button* forgetProxyButton() const { return _forgetProxy; }

private:
    ui::Switch* _addRow(ui::Card* card, const QString& name, const QString& icon, bool on);
    void _addLanguageRow(ui::Card* card);
    void _addProxyRow(ui::Card* card);
    QCoro::Task<> _readProxyCredentials();
    QCoro::Task<> _forgetProxyCredentials();
    void _chooseLanguage(const QString& code);
    void _retranslate();
    void _showFailure(const std::exception_ptr& failure);
    // Runs `store(on)`; when it throws, the switch goes back and the reason is shown.
    void _apply(ui::Switch* toggle, bool on, const std::function<void(bool)>& store);

    Settings& _settings;
    Autostart& _autostartEntry;
    ui::Switch* _autostart;
    ui::Switch* _connectAtStart;
    ui::Switch* _notices;
    ui::Switch* _minimizeToTray;
    ui::TabSwitch* _language = nullptr;
    ProxyAuth* _proxyAuth;
    QString _proxy; // "host:port", empty when the console is reached directly
    SettingRow* _proxyRow = nullptr;
    ui::Button* _forgetProxy = nullptr;
    ui::Card* _card;
};

} // namespace tarvik
