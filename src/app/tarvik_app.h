#pragma once

#include "platform/preferences.h"
#include "services/api_service.h"
#include "services/session.h"
#include "services/settings.h"
#include "tray_window.h"
#include "ui/url_opener.h"

#include <QCoroTask>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace tarvik {

class AgentService;
class Autostart;
class HomePage;
class ProxyAuth;
class ProxyCredentialsDialogs;

namespace ui {
class PageStack;
class ToastHost;
} // namespace ui

// What the application root works with; every default is the production one.
struct TarvikAppDependencies {
    // Both outlive the root. Null: the root makes its own, the system's credential store as the
    // session keeps it there, and the user's plain settings.
    Preferences* preferences = nullptr;
    Settings* settings = nullptr;
    // Outlives the root. Null: this installation's entry among the desktop's start-up programs.
    Autostart* autostart = nullptr;
    QNetworkAccessManager* network = nullptr; // null: the process's HTTP client
    std::chrono::milliseconds agentStatusPeriod = std::chrono::seconds(2);
    std::chrono::milliseconds agentLogPeriod = std::chrono::seconds(1);
    ui::UrlOpener openUrl = ui::systemUrlOpener();
    std::chrono::milliseconds toastHideAfter = std::chrono::seconds(5);
    std::chrono::milliseconds loginCountdownTick = std::chrono::seconds(1);
    // The waits before each new try of a configuration load that the connection at start
    // waits for; after the last one fails, a toast says it could not connect.
    std::vector<std::chrono::milliseconds> connectRetryPeriods = {
        std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
        std::chrono::seconds(8)};
};

// The application root and the window itself: owns the agent service and the console client for
// the whole run, reads the stored session from its construction on and acts on it when first
// shown (or started), and fills the window with the spinner,
// the login screen or the home screen, or with an error page when the agent library or the
// credential store cannot be used. It must be a top-level window: its toast area belongs to it.
class TarvikApp final : public QWidget, public TrayWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TarvikApp)

public:
    using Dependencies = TarvikAppDependencies;

    enum class Screen { Spinner, Login, Home, LibraryError, StoreError };
    Q_ENUM(Screen)

    // The window goes no smaller: every screen, in each language, is laid out for this size.
    static constexpr QSize kMinimumSize{480, 560};

    explicit TarvikApp(Dependencies dependencies = {}, QWidget* parent = nullptr);
    ~TarvikApp() override;

    // Ends the agent service's polling and drops its receivers; the agent itself keeps running.
    // Runs from the destructor as well; once is enough, more is harmless.
    void dispose();

    Screen screen() const { return _screen; }
    QWidget* currentPage() const;
    ui::PageStack* pageStack() const { return _stack; }
    ui::ToastHost* toastHost() const { return _toasts; }
    // Null while the agent library could not be opened.
    AgentService* agentService() const override { return _agentService.get(); }
    ApiService& apiService() { return _apiService; }
    ProxyAuth& proxyAuth() { return *_proxyAuth; }
    Session& session() { return _session; }
    Settings& settings() { return _settings; }
    bool isInitialized() const { return _isInitialized; }
    bool isLoggedIn() const { return _isLoggedIn; }

    // Lets the session gate show its outcome now, without waiting for the window to be shown
    // (a start in the background). Once per run; showing the window later changes nothing.
    void start();
    // Brings the window back from hidden or minimised and to the front.
    void showAndRaise() override;
    // The home screen while it fills the window, else null.
    HomePage* homePage() const;
    // Presses the home screen's start/stop button, the window raised so that its checks and
    // toasts are seen. Nothing without a home screen.
    void toggleAgent() override;

    // For the tray icon.
    QWidget& trayWindow() override { return *this; }
    bool canToggleAgent() const override { return homePage() != nullptr; }
    void onScreenChanged(QObject* context, std::function<void()> changed) override;

    // The callbacks the login and home screens get; public for the root's tests.
    void _onLoginSuccess();
    QCoro::Task<> _onLogout();

signals:
    // Another screen fills the window (spinner, login, home or an error page).
    void screenChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class FailureKind { Library, CredentialStore };
    struct Failure {
        FailureKind kind;
        std::exception_ptr error;
    };

    bool _createAgentService();
    QCoro::Task<> _init();
    void _showGateOutcome();
    void _retry();
    void _finishPendingUpdate();
    void _connectAtStart();
    void _onConfigForConnect();
    void _endConnectAtStart();
    // A destructive toast with what the failure says, in each language it is shown in.
    void _showFailure(const std::exception_ptr& failure);
    void _render();
    QWidget* _buildPage(Screen screen);

    Dependencies _deps;
    std::unique_ptr<Preferences> _ownPrefs;
    std::unique_ptr<Settings> _ownSettings;
    Preferences& _prefs;
    Settings& _settings;
    Autostart& _autostart;
    // Before both services, which hold it by reference, so it is built first and goes last.
    Session _session;
    std::unique_ptr<AgentService> _agentService;
    ApiService _apiService;
    // The machine's proxy credentials for the console client's HTTP client, asked for in
    // dialogs over this window. Not the session's: a log-out keeps them.
    std::unique_ptr<ProxyCredentialsDialogs> _proxyQuestions;
    std::unique_ptr<ProxyAuth> _proxyAuth;
    bool _isInitialized = false;
    bool _isLoggedIn = false;

    std::optional<Failure> _failure;
    bool _started = false;
    // The connection at start is tried once per run, and waits for the first configuration;
    // a failed load is tried again after each of the retry periods.
    bool _connectAtStartTried = false;
    // Whether the agent ran when an update's installer was started, when this start follows
    // one: it decides the connection at start instead of the switch.
    std::optional<bool> _agentBeforeUpdate;
    QMetaObject::Connection _connectWhenLoaded;
    QTimer _connectRetry;
    std::size_t _connectRetries = 0;
    quint64 _connectFailuresSeen = 0;
    bool _loggingOut = false;
    Screen _screen = Screen::Spinner;
    ui::PageStack* _stack;
    ui::ToastHost* _toasts;
};

} // namespace tarvik
