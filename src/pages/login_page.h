#pragma once

#include "services/api_service.h"

#include <QWidget>
#include <chrono>
#include <functional>

namespace tarvik {

// The sign-in screen: password, registration and e-mailed code, under the site's branding.
class LoginPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginPage)

public:
    // countdownTick: the period of the resend countdown (one second; tests shorten it).
    LoginPage(ApiService& apiService, std::function<void()> onLoginSuccess,
              std::chrono::milliseconds countdownTick = std::chrono::seconds(1),
              QWidget* parent = nullptr);

private:
    ApiService& m_apiService;
    std::function<void()> m_onLoginSuccess;
    std::chrono::milliseconds m_countdownTick;
};

}  // namespace tarvik
