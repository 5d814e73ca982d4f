#pragma once

#include <QString>
#include <QStringList>

#include <exception>

namespace tarvik {

class AgentService;

// The texts that must never leave the program in what it shows, copies or saves of the agent's
// output: every node token the session has held in this run, the current one included.
QStringList secretsToHide(const AgentService& agent);

// `text` with every occurrence of each non-empty secret replaced by "***": also in another
// letter case, percent-encoded in part or whole (hex digits in either case), and broken over two
// lines (each part on its line is replaced).
QString redact(const QString& text, const QStringList& secrets);

// Text that comes from outside the program (the library's replies and log lines, a server's
// messages, a failure's description that may quote either) as it may be shown, logged or
// copied: redacted; on one line, since a line break would read as a line its sender never wrote;
// without the bidirectional overrides and isolates that make text read otherwise than it is
// stored; and cut to kMaxShownChars (marked with "…"), so that no single line can stall a view.
QString outsideText(const QString& text, const QStringList& secrets);
inline constexpr qsizetype kMaxShownChars = 4096;

// A log line as it may be shown, copied or saved: the line as outsideText gives it.
QString displayLogLine(const QString& line, const QStringList& secrets);

// What a failure says to the user, in the language installed now: a console refusal's message,
// the program's own words for any other failure of ours with its arguments, and any other
// exception's own description. All of it goes through outsideText, since any part may have come
// from outside (a server's words, a URL, the system's message). A screen that keeps a failure to
// show it again after a language switch keeps the exception and calls this again.
QString failureText(const std::exception& failure, const QStringList& secrets);
QString failureText(const std::exception_ptr& failure, const QStringList& secrets);

// The plain-text report a user hands to support: versions, system, agent state and
// configuration (without its token) and the last log lines, with every secret replaced.
// A library that cannot tell its version is named with the reason.
QString diagnosticsReport(const AgentService& agent);

inline constexpr qsizetype kDiagnosticsLogLines = 50;

} // namespace tarvik
