#include "services/diagnostics.h"

#include "platform/app_constants.h"
#include "services/agent_service.h"

#include <QSysInfo>
#include <QtGlobal>

#include <exception>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

QString yesNo(bool value)
{
    return value ? u"是"_s : u"否"_s;
}

QString orNone(const QString& text)
{
    return text.isEmpty() ? u"（无）"_s : text;
}

QString libraryVersion(const AgentService& agent)
{
    try {
        return agent.libraryVersion();
    } catch (const std::exception& e) {
        return u"无法读取（%1）"_s.arg(QString::fromUtf8(e.what()));
    }
}

} // namespace

QStringList secretsToHide(const AgentService& agent)
{
    // Every token of this run, not only the current one: the log outlives a log-out and a
    // sign-in with another account.
    return agent.tokensHeld();
}

QString redact(QString text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        if (!secret.isEmpty())
            text.replace(secret, u"***"_s);
    }
    return text;
}

QString displayLogLine(const QString& line, const QStringList& secrets)
{
    QString shown = redact(line, secrets);
    for (QChar& c : shown) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return shown;
}

QString diagnosticsReport(const AgentService& agent)
{
    const AgentConfig& config = agent.config();
    const QStringList secrets = secretsToHide(agent);
    QStringList out;
    // Not translated: the report is read by support, who get one form whatever language the
    // user's window speaks.
    out << u"Tarvik 诊断信息"_s << u"程序版本: "_s + applicationVersion()
        << u"代理库版本: "_s + orNone(libraryVersion(agent))
        << u"操作系统: "_s + QSysInfo::prettyProductName()
        << u"Qt 版本: "_s + QString::fromLatin1(qVersion())
        << u"代理运行中: "_s + yesNo(agent.isRunning())
        << u"代理已连接: "_s + yesNo(agent.isConnected()) << u"服务器: "_s + orNone(config.server)
        << u"节点标识: "_s + orNone(config.nodeId)
        << u"本机 IPv4 地址: "_s + orNone(config.connectIp.join(u", "_s)) << QString();

    const QStringList& logs = agent.logs();
    const qsizetype from = qMax<qsizetype>(0, logs.size() - kDiagnosticsLogLines);
    out << u"最近 %1 行日志:"_s.arg(logs.size() - from);
    for (qsizetype i = from; i < logs.size(); ++i)
        out << displayLogLine(logs[i], secrets);
    // Whatever a field brought along (a server address or version text holding the token)
    // is covered too.
    return redact(out.join(u'\n') + u'\n', secrets);
}

} // namespace tarvik
