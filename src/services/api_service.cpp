/*
 * Returns consoleBaseUrl() as a task; the coroutine itself awaits nothing.
 */
#include "services/api_service.h"

#include "platform/app_constants.h"

namespace tarvik {

QCoro::Task<QString> ApiService::getServerUrl()
{
    co_return consoleBaseUrl();
}

}  // namespace tarvik
