#pragma once

#include <functional>

class QObject;
class QWidget;

namespace tarvik {

class AgentService;

// What the tray icon drives: the program's window, the agent behind it, and which screen fills
// the window. The application root provides it; the icon knows nothing else of the root.
class TrayWindow {
public:
    // The window that hides in the tray and comes back from it.
    virtual QWidget& trayWindow() = 0;
    // Null while the agent library cannot be used; another one after the window retried.
    virtual AgentService* agentService() const = 0;
    // Whether a start or stop can be pressed now (the home screen fills the window).
    virtual bool canToggleAgent() const = 0;
    // Brings the window back from hidden or minimised and to the front.
    virtual void showAndRaise() = 0;
    // Presses the home screen's start/stop button, with its checks and toasts.
    virtual void toggleAgent() = 0;
    // Calls `changed` whenever another screen fills the window, until `context` is gone.
    virtual void onScreenChanged(QObject* context, std::function<void()> changed) = 0;

protected:
    ~TrayWindow() = default;
};

} // namespace tarvik
