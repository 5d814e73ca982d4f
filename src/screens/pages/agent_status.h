#pragma once

#include "ui/theme.h"

#include <QColor>
#include <QString>

namespace tarvik {

// The agent's state as the user is shown it, on the home screen and on the tray icon alike.
enum class AgentStatus { Stopped, Connecting, Connected };

// A connected flag while the agent is not running still counts as stopped.
AgentStatus agentStatus(bool isRunning, bool isConnected);
// Stopped takes the scheme's muted text colour; the other two have colours of their own.
QColor agentStatusColor(AgentStatus status, ui::Scheme scheme);
// "未连接", "连接中...", "已连接".
QString agentStatusText(AgentStatus status);

} // namespace tarvik
