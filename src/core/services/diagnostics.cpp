#include "services/diagnostics.h"

#include "platform/app_constants.h"
#include "platform/errors.h"
#include "services/agent_service.h"
#include "services/api_service.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QtGlobal>

#include <algorithm>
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
        // what(): the program's own language, like the rest of the report.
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

namespace {

// One character of a secret: as written, and as the UTF-8 bytes that percent-encoding spells.
struct SecretUnit {
    QStringView plain; // one code point: one code unit, or a surrogate pair
    QByteArray utf8;
};

QList<SecretUnit> secretUnits(const QString& secret)
{
    QList<SecretUnit> units;
    for (qsizetype i = 0; i < secret.size();) {
        const qsizetype n =
            secret.at(i).isHighSurrogate() && i + 1 < secret.size() ? 2 : qsizetype(1);
        const QStringView plain = QStringView(secret).mid(i, n);
        units.append({plain, plain.toUtf8()});
        i += n;
    }
    return units;
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool sameByte(char expected, int found)
{
    const auto e = static_cast<unsigned char>(expected);
    if (e == found)
        return true;
    const auto lower = [](int b) { return b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b; };
    return lower(e) == lower(found);
}

// How many characters at `at` spell `unit`: plainly in any letter case, or percent-encoded;
// 0 when they do not.
qsizetype unitLength(const QString& text, qsizetype at, const SecretUnit& unit)
{
    const QStringView rest = QStringView(text).mid(at);
    if (rest.startsWith(unit.plain, Qt::CaseInsensitive))
        return unit.plain.size();
    qsizetype length = 0;
    for (const char byte : unit.utf8) {
        if (rest.size() < length + 3 || rest.at(length) != u'%')
            return 0;
        const int high = hexDigit(rest.at(length + 1));
        const int low = hexDigit(rest.at(length + 2));
        if (high < 0 || low < 0 || !sameByte(byte, high * 16 + low))
            return 0;
        length += 3;
    }
    return length;
}

qsizetype lineBreakLength(const QString& text, qsizetype at)
{
    if (at >= text.size())
        return 0;
    if (text.at(at) == u'\r')
        return at + 1 < text.size() && text.at(at + 1) == u'\n' ? 2 : 1;
    return text.at(at) == u'\n' ? 1 : 0;
}

struct SecretMatch {
    qsizetype end = -1;     // -1: no match
    qsizetype breakAt = -1; // where the one line break inside it starts; -1: none
    qsizetype breakLength = 0;
};

SecretMatch matchSecret(const QString& text, qsizetype at, const QList<SecretUnit>& units)
{
    SecretMatch match;
    qsizetype pos = at;
    for (qsizetype i = 0; i < units.size(); ++i) {
        qsizetype length = unitLength(text, pos, units[i]);
        // A secret written out by two lines of output: the second takes up where the first
        // stopped.
        if (length == 0 && i > 0 && match.breakAt < 0) {
            const qsizetype breakLength = lineBreakLength(text, pos);
            if (breakLength > 0) {
                length = unitLength(text, pos + breakLength, units[i]);
                if (length > 0) {
                    match.breakAt = pos;
                    match.breakLength = breakLength;
                    pos += breakLength;
                }
            }
        }
        if (length == 0)
            return {};
        pos += length;
    }
    match.end = pos;
    return match;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
    case 0xFDD0: // the text document's frame boundaries, which start a new block
    case 0xFDD1:
        return true;
    default:
        return false;
    }
}

// Embeddings, overrides and isolates, with their pop characters.
bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString redact(const QString& text, const QStringList& secrets)
{
    QList<QList<SecretUnit>> patterns;
    for (const QString& secret : secrets) {
        if (!secret.isEmpty())
            patterns.append(secretUnits(secret));
    }
    if (patterns.isEmpty())
        return text;
    // The longest first, so that a secret that holds a shorter one is hidden whole.
    std::sort(patterns.begin(), patterns.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });

    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        SecretMatch match;
        for (const QList<SecretUnit>& units : patterns) {
            match = matchSecret(text, i, units);
            if (match.end >= 0)
                break;
        }
        if (match.end < 0) {
            out.append(text.at(i++));
            continue;
        }
        out.append(u"***"_s);
        if (match.breakAt >= 0)
            out.append(QStringView(text).mid(match.breakAt, match.breakLength)).append(u"***"_s);
        i = match.end;
    }
    return out;
}

QString outsideText(const QString& text, const QStringList& secrets)
{
    // Redaction reads a little past the cut, so that a secret across it is hidden whole too:
    // at most 9 characters per code unit percent-encoded, and one line break.
    qsizetype margin = 0;
    for (const QString& secret : secrets)
        margin = qMax(margin, 9 * secret.size() + 2);
    const qsizetype room = kMaxShownChars + margin;

    // Bidi controls go first: between the characters of a secret they would hide it from
    // the redaction.
    QString kept;
    kept.reserve(qMin(text.size(), room));
    bool cut = false;
    for (const QChar c : text) {
        if (isBidiControl(c))
            continue;
        if (kept.size() == room) {
            cut = true;
            break;
        }
        kept.append(c);
    }

    QString shown = redact(kept, secrets);
    for (QChar& c : shown) {
        if (isLineBreak(c))
            c = u' ';
    }
    if (cut || shown.size() > kMaxShownChars) {
        qsizetype end = qMin(shown.size(), kMaxShownChars);
        if (end > 0 && shown.at(end - 1).isHighSurrogate())
            --end;
        shown.truncate(end);
        shown.append(u'…');
    }
    return shown;
}

QString displayLogLine(const QString& line, const QStringList& secrets)
{
    return outsideText(line, secrets);
}

QString failureText(const std::exception& failure, const QStringList& secrets)
{
    QString text;
    if (const auto* refusal = dynamic_cast<const ApiException*>(&failure))
        text = refusal->message();
    else if (const auto* error = dynamic_cast<const Error*>(&failure))
        text = error->text();
    else
        text = QString::fromUtf8(failure.what());
    return outsideText(text, secrets);
}

QString failureText(const std::exception_ptr& failure, const QStringList& secrets)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failureText(e, secrets);
    } catch (...) {
        return QCoreApplication::translate("tarvik::Failure", "未知错误");
    }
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
