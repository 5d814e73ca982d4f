#pragma once

#include <QString>
#include <QStringList>

namespace tarvik {

class AgentService;

// The texts that must never leave the program in what it shows, copies or saves of the agent's
// output: every node token the session has held in this run, the current one included.
QStringList secretsToHide(const AgentService& agent);

// `text` with every occurrence of each non-empty secret replaced by "***".
QString redact(QString text, const QStringList& secrets);

// A log line as it may be shown, copied or saved: redacted, and kept on one line, since line
// breaks inside it would read as lines the agent never wrote.
QString displayLogLine(const QString& line, const QStringList& secrets);

// The plain-text report a user hands to support: versions, system, agent state and
// configuration (without its token) and the last log lines, with every secret replaced.
// A library that cannot tell its version is named with the reason.
QString diagnosticsReport(const AgentService& agent);

inline constexpr qsizetype kDiagnosticsLogLines = 50;

} // namespace tarvik
