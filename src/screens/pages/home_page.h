#pragma once

#include "pages/update_check.h"
#include "ui/url_opener.h"

#include <QColor>
#include <QCoroTask>
#include <QWidget>

#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace tarvik {

class AddressBadges;
class AgentService;
class Autostart;
class StatusIndicator;

namespace ui {
class Badge;
class Button;
class HeaderBar;
} // namespace ui

// What a signed-in user sees: whether the agent is stopped, connecting or connected, its server
// and the local addresses, the one start/stop button, and the way to settings and out.
class HomePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomePage)

public:
    enum class Status { Stopped, Connecting, Connected };
    Q_ENUM(Status)

    // agentService, settings, autostart and onLogout belong to the application root and outlive
    // the page. settings, autostart and openUrl are handed on to the settings page.
    HomePage(AgentService& agentService, Settings& settings, Autostart& autostart,
             std::function<void()> onLogout, ui::UrlOpener openUrl = ui::systemUrlOpener(),
             QWidget* parent = nullptr);
    ~HomePage() override;

    // What a press of the start/stop button does, with its checks and its toasts; the tray's
    // menu and the connection at start take the same path.
    void toggleAgent() { _toggleAgent(); }

    // The state shown right now, and its colour (icon and text).
    Status status() const;
    QColor statusColor() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> _toggleAgent();
    void _openConfig();
    void _showToast(const QString& message);
    void _showFailure(const std::exception_ptr& failure);
    LibraryVersion _libraryVersion() const;
    void _onAgentChanged();
    void _render();

    // What the screen shows of the service. A notification that leaves it as it is (a batch of
    // log lines, a configuration load that changed nothing shown) costs no redraw.
    struct Shown {
        Status status;
        QString server;
        QStringList connectIp;

        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown _shownNow() const;

    AgentService& _agentService;
    Settings& _settings;
    Autostart& _autostart;
    std::optional<Shown> _shown;
    std::function<void()> _onLogout;
    ui::UrlOpener _openUrl;
    QVariantAnimation* _spinController;
    // A start is waiting for its reply; another press is ignored until it arrives.
    bool _startPending = false;

    ui::HeaderBar* _header;
    StatusIndicator* _indicator;
    QLabel* _statusText;
    ui::Badge* _serverBadge;
    AddressBadges* _addresses;
    ui::Button* _toggle;
};

} // namespace tarvik
