/*
 * Keeps the service by reference, so it must outlive the page, and takes over the success callback
 * by moving it.
 */
#include "pages/login_page.h"

namespace tarvik {

LoginPage::LoginPage(ApiService& apiService, std::function<void()> onLoginSuccess,
                     std::chrono::milliseconds countdownTick, QWidget* parent)
    : QWidget(parent), m_apiService(apiService), m_onLoginSuccess(std::move(onLoginSuccess)),
      m_countdownTick(countdownTick)
{
    setObjectName(QStringLiteral("loginPage"));
}

}  // namespace tarvik
