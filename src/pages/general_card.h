#pragma once

#include <QWidget>

#include <functional>

namespace tarvik {

class AppSettings;
class Autostart;
namespace ui {
class Card;
class Switch;
} // namespace ui

// The settings card "常规": start at login, connect at start, connection notices. Each switch
// shows what is stored when the card is made; a change that cannot be stored puts the switch
// back and says why in a destructive toast.
class GeneralCard final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeneralCard)

public:
    // settings and autostart outlive the card.
    GeneralCard(AppSettings& settings, Autostart& autostart, QWidget* parent = nullptr);

    ui::Switch* autostartSwitch() const { return _autostart; }
    ui::Switch* connectAtStartSwitch() const { return _connectAtStart; }
    ui::Switch* noticesSwitch() const { return _notices; }

private:
    ui::Switch* _addRow(ui::Card* card, const QString& name, const QString& icon,
                        const QString& label, const QString& value, bool on);
    // Runs `store(on)`; when it throws, the switch goes back and the reason is shown.
    void _apply(ui::Switch* toggle, bool on, const std::function<void(bool)>& store);

    AppSettings& _settings;
    Autostart& _autostartEntry;
    ui::Switch* _autostart;
    ui::Switch* _connectAtStart;
    ui::Switch* _notices;
};

} // namespace tarvik
