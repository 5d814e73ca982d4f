#pragma once

#include "pages/agent_status.h"
#include "tray_window.h"
#include "ui/theme.h"

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace tarvik {

class AgentService;
class Settings;

// The program's icon in the desktop's tray: the agent's state at a glance, a menu to show the
// window, start or stop the agent and quit, and the place where the program speaks while its
// window is hidden. While it exists, closing the window hides it instead of ending the program,
// unless the user chose to have the close button end it.
class TrayIcon final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    using Availability = std::function<bool()>;

    // window and settings outlive the icon. trayAvailable tells, at each close of the window,
    // whether the desktop shows a tray right now.
    TrayIcon(TrayWindow& window, Settings& settings,
             Availability trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable,
             QObject* parent = nullptr);
    ~TrayIcon() override;

    struct AgentState {
        bool running = false;
        bool connected = false;
        friend bool operator==(const AgentState&, const AgentState&) = default;
    };
    enum class Notice { None, Lost, Restored };
    Q_ENUM(Notice)
    // The tray message for one change of the agent's state. connectedThisRun: the agent was
    // connected at some point since it was last started (a first connection is no reconnection).
    static Notice noticeFor(AgentState before, AgentState after, bool connectedThisRun,
                            bool windowActive, bool noticesOn);
    static QString noticeText(Notice notice);

    struct CloseOutcome {
        bool hide = false;     // the window goes to the tray; the program keeps running
        bool tellOnce = false; // the one-time message that it is still running
        friend bool operator==(const CloseOutcome&, const CloseOutcome&) = default;
    };
    // minimizeToTray: the user's choice; off, the close button ends the program.
    static CloseOutcome closeOutcome(bool trayAvailable, bool minimizeToTray, bool noticeShown);

    // The application icon with the state's mark, at one size; and as an icon for every size a
    // tray asks for.
    static QPixmap pixmap(AgentStatus status, ui::Scheme scheme, int size, qreal pixelRatio = 1);
    // The scheme of the panel the icon sits on, given the apps' scheme. On Windows the taskbar
    // has a setting of its own (SystemUsesLightTheme; a taskbar without it is dark); elsewhere
    // the panel follows the apps' scheme.
    static ui::Scheme panelScheme(ui::Scheme appScheme);
    static QIcon iconFor(AgentStatus status, ui::Scheme scheme);
    static QString toolTipFor(AgentStatus status);

    AgentStatus status() const;
    QSystemTrayIcon* trayIcon() const { return _tray; }
    QMenu* menu() const { return _menu.get(); }
    QAction* showAction() const { return _show; }
    QAction* toggleAction() const { return _toggle; }
    QAction* quitAction() const { return _quit; }

signals:
    // Each tray message as it is shown.
    void messageShown(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TaskbarListener;

    void _watchAgent();
    void _onAgentChanged();
    void _render();
    void _onActivated(QSystemTrayIcon::ActivationReason reason);
    void _showMessage(const QString& text);
    bool _windowActive() const;

    TrayWindow& _host;
    QWidget& _window;
    Settings& _settings;
    Availability _trayAvailable;
    QSystemTrayIcon* _tray;
    std::unique_ptr<QMenu> _menu;
    QAction* _show;
    QAction* _toggle;
    QAction* _quit;
    QPointer<AgentService> _agent;
    AgentState _last;
    bool _connectedThisRun = false;
    bool _quitting = false;
    // On Windows: hears of a change to the taskbar's light or dark setting.
    std::unique_ptr<TaskbarListener> _taskbar;
};

// Calls `then(true)` as soon as `available` says that the desktop shows a tray, or `then(false)`
// once `within` has passed without one, asking every `every`; never after `context` is gone. A
// panel that starts with the session can register its tray a moment after the programs that
// start with it.
void whenTrayAvailable(QObject* context, TrayIcon::Availability available,
                       std::chrono::milliseconds within, std::function<void(bool)> then,
                       std::chrono::milliseconds every = std::chrono::milliseconds(250));

} // namespace tarvik
