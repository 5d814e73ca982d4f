/*
 * Turns a failure's kind and arguments into words each time it is asked. text() and sourceText()
 * share _render, which calls back into them for nested arguments, so a whole tree of messages
 * comes out in one mode. A message built from plain text has no source and yields that text
 * unchanged.
 */
#include "platform/errors.h"

#include <QCoreApplication>

#include <cstring>

namespace tarvik {

ErrorMessage::ErrorMessage(ErrorKind kind, QList<ErrorMessage> args)
    : _kind(kind), _args(std::move(args))
{
}

ErrorMessage::ErrorMessage(QString text) : _plain(std::move(text)) {}

bool ErrorMessage::isKind(const ErrorKind& kind) const
{
    // Compares contents, since equal literals in different translation units may have different
    // addresses.
    const auto same = [](const char* a, const char* b) {
        return a == b || (a && b && std::strcmp(a, b) == 0);
    };
    return _kind.source && same(_kind.context, kind.context) && same(_kind.source, kind.source);
}

QString ErrorMessage::text() const
{
    return _render(true);
}

QString ErrorMessage::sourceText() const
{
    return _render(false);
}

QString ErrorMessage::_render(bool translated) const
{
    if (!_kind.source)
        return _plain;
    const QString pattern = translated && _kind.context
                                ? QCoreApplication::translate(_kind.context, _kind.source)
                                : QString::fromUtf8(_kind.source);
    // One pass over the pattern: an argument that itself holds "%1" (a URL's percent-encoding,
    // a server's words) is never filled in again.
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%' && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            // At most two digits count: with two arguments, "%12" means argument 12, is out of
            // range and stays as written.
            qsizetype end = i + 2;
            if (end < pattern.size() && pattern.at(end).isDigit())
                ++end;
            const int n = pattern.mid(i + 1, end - i - 1).toInt();
            if (n >= 1 && n <= _args.size()) {
                const ErrorMessage& arg = _args.at(n - 1);
                out.append(translated ? arg.text() : arg.sourceText());
                // The loop's ++i then lands on the first character after the digits.
                i = end - 1;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace tarvik
