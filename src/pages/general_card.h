#pragma once

#include <QWidget>

#include <functional>

namespace tarvik {

class AppSettings;
class Autostart;
namespace ui {
class Card;
class Switch;
class TabSwitch;
} // namespace ui

// The settings card "常规": start at login, connect at start, connection notices, what closing
// the window does, and the language. Each control shows what is stored when the card is made; a
// change that cannot be stored puts the control back and says why in a destructive toast. A new
// language applies at once, to every screen.
class GeneralCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeneralCard)

public:
    // settings and autostart outlive the card.
    GeneralCard(AppSettings& settings, Autostart& autostart, QWidget* parent = nullptr);

    ui::Switch* autostartSwitch() const { return _autostart; }
    ui::Switch* connectAtStartSwitch() const { return _connectAtStart; }
    ui::Switch* noticesSwitch() const { return _notices; }
    ui::Switch* minimizeToTraySwitch() const { return _minimizeToTray; }
    // Segments "system", "zh_CN" and "en".
    ui::TabSwitch* languageSwitch() const { return _language; }

private:
    ui::Switch* _addRow(ui::Card* card, const QString& name, const QString& icon, bool on);
    void _addLanguageRow(ui::Card* card);
    void _chooseLanguage(const QString& code);
    void _retranslate();
    // Runs `store(on)`; when it throws, the switch goes back and the reason is shown.
    void _apply(ui::Switch* toggle, bool on, const std::function<void(bool)>& store);

    AppSettings& _settings;
    Autostart& _autostartEntry;
    ui::Switch* _autostart;
    ui::Switch* _connectAtStart;
    ui::Switch* _notices;
    ui::Switch* _minimizeToTray;
    ui::TabSwitch* _language = nullptr;
    ui::Card* _card;
};

} // namespace tarvik
