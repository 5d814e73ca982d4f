/*
 * Maps the agent's two flags to one status, and that status to a colour and a translated text,
 * with no state kept between calls.
 */
#include "pages/agent_status.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace tarvik {

AgentStatus agentStatus(bool isRunning, bool isConnected)
{
    if (!isRunning)
        return AgentStatus::Stopped;
    return isConnected ? AgentStatus::Connected : AgentStatus::Connecting;
}

QColor agentStatusColor(AgentStatus status, ui::Scheme scheme)
{
    // The two status colours are the only colours that do not come from the theme's table.
    switch (status) {
    case AgentStatus::Connecting:
        // The top byte is alpha: 0xFF makes the colour opaque, with red 245, green 158 and blue
        // 11.
        return QColor::fromRgba(0xFFF59E0B);
    case AgentStatus::Connected:
        return QColor::fromRgba(0xFF22C55E);
    case AgentStatus::Stopped:
        break;
    }
    return ui::Theme::color(scheme, ui::Role::MutedForeground);
}

QString agentStatusText(AgentStatus status)
{
    // There is no default case, so a compiler can warn when a new status is not handled here.
    switch (status) {
    case AgentStatus::Connecting:
        return QCoreApplication::translate("tarvik::AgentStatus", "连接中...");
    case AgentStatus::Connected:
        return QCoreApplication::translate("tarvik::AgentStatus", "已连接");
    case AgentStatus::Stopped:
        break;
    }
    return QCoreApplication::translate("tarvik::AgentStatus", "未连接");
}

} // namespace tarvik
