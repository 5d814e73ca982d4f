#pragma once

#include "services/api_service.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class QLabel;
class QTimer;

namespace tarvik {

class LoginLogo;

namespace ui {
class Alert;
class Button;
class TabSwitch;
class TextField;
} // namespace ui

// The sign-in screen: password, registration and e-mailed code, under the site's branding.
// Every widget is built once; _render() maps the whole state onto them after each change.
class LoginPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginPage)

public:
    // countdownTick: the period of the resend countdown (one second; tests shorten it).
    LoginPage(ApiService& apiService, std::function<void()> onLoginSuccess,
              std::chrono::milliseconds countdownTick = std::chrono::seconds(1),
              QWidget* parent = nullptr);
    ~LoginPage() override;

    // Says in the error line that the sign-in stored by an earlier run could not be read, until
    // the user's next action replaces it.
    void showStoredSignInUnreadable();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _buildHeader();
    QWidget* _buildPasswordTab();
    QWidget* _buildOtpTab();
    void _render();

    void _onTabChanged(const QString& value);
    void _toggleMode();
    void _countdownTick(QTimer* timer);

    QCoro::Task<> _submitPassword();
    QCoro::Task<> _sendOtp();
    QCoro::Task<> _submitOtp();
    void _beginAction();
    void _endAction(const std::exception_ptr& failure);
    QCoro::Task<> _loadSiteConfig();
    QCoro::Task<> _loadLogo();

    QString _siteName() const;
    QString _siteDescription() const;
    QString _notice() const;
    QString _logoUrl() const;
    bool _allowRegister() const;
    QString _configText(const char* key, const QString& fallback) const;

    // Collaborators.
    ApiService& _apiService;
    std::function<void()> _onLoginSuccess;
    std::chrono::milliseconds _countdownPeriod;

    // State.
    ui::TextField* _emailController = nullptr;
    ui::TextField* _passwordController = nullptr;
    ui::TextField* _nameController = nullptr;
    ui::TextField* _codeController = nullptr;
    QString _activeTab;
    bool _loading = false;
    // The error line: the program's own words (QT_TR_NOOP) or a failed console action, both
    // put into words when drawn, so that they follow a change of language.
    struct ErrorText {
        const char* own = nullptr;
        std::exception_ptr failure;
    };
    std::optional<ErrorText> _error;
    bool _isRegister = false;
    bool _codeSent = false;
    qint64 _countdown = 0;
    std::unique_ptr<QTimer> _countdownTimer;
    std::optional<nlohmann::json> _siteConfig;
    std::optional<QString> _svgContent;
    bool _logoFailed = false;

    // Widgets the state is drawn on.
    LoginLogo* _logo = nullptr;
    QLabel* _siteNameLabel = nullptr;
    QLabel* _subtitle = nullptr;
    ui::Alert* _noticeAlert = nullptr;
    ui::TabSwitch* _tabSwitch = nullptr;
    QWidget* _passwordTab = nullptr;
    QWidget* _otpTab = nullptr;
    ui::Button* _submitPasswordButton = nullptr;
    ui::Button* _modeSwitch = nullptr;
    ui::Button* _sendCodeButton = nullptr;
    ui::Button* _submitOtpButton = nullptr;
    ui::Alert* _errorLine = nullptr;
};

} // namespace tarvik
