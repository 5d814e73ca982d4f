#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <concepts>
#include <stdexcept>

// Every failure other than the console's own refusals (ApiException) is one of these. A failure
// carries what went wrong and its arguments, not finished text: it is put into words in the
// language shown at the moment it is shown, so a failure on screen can follow a language switch.
namespace tarvik {

// One of the program's own texts for what went wrong, with its translation context. Written
// where the failure is raised as
//     constexpr ErrorKind kCutShort{"tarvik::Http", QT_TRANSLATE_NOOP("tarvik::Http", "...")};
// so that the translation tools find it. Without a context the text reads the same in every
// language ("HTTP %1").
struct ErrorKind {
    const char* context;
    const char* source;
};

// A kind with the arguments for its %1, %2, ...: each a text as it came (a status, a URL, a byte
// count, a path, the system's or a server's own words) or another text of the program's own.
class ErrorMessage {
public:
    ErrorMessage(ErrorKind kind, QList<ErrorMessage> args = {});
    // A text shown as it came, in every language.
    ErrorMessage(QString text);
    ErrorMessage(std::integral auto number) : _plain(QString::number(qint64(number))) {}

    const ErrorKind& kind() const { return _kind; }
    const QList<ErrorMessage>& args() const { return _args; }
    bool isKind(const ErrorKind& kind) const;

    // In the language installed now.
    QString text() const;
    // In the program's own language, whatever is installed: for a log or a crash report.
    QString sourceText() const;

private:
    QString _render(bool translated) const;

    ErrorKind _kind{nullptr, nullptr};
    QList<ErrorMessage> _args;
    QString _plain;
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, QList<ErrorMessage> args = {})
        : Error(ErrorMessage(kind, std::move(args)))
    {
    }
    explicit Error(ErrorMessage message)
        : std::runtime_error(message.sourceText().toStdString()), _message(std::move(message))
    {
    }

    const ErrorMessage& message() const { return _message; }
    // What went wrong in the language installed now, its arguments as they came. Outside text
    // among them is not redacted here: a screen shows a failure through failureText.
    QString text() const { return _message.text(); }

private:
    ErrorMessage _message;
};

// The connection itself failed: refused, reset, name resolution, TLS, cut off mid-reply.
class NetworkError final : public Error {
    using Error::Error;
};

// A reply that is not what it must be: bad UTF-8, bad JSON, wrong JSON type, missing member.
class FormatError final : public Error {
    using Error::Error;
};

// The native agent library could not be opened, lacks an export, or returned a null pointer.
class NativeLibraryError final : public Error {
    using Error::Error;
};

// The preferences store or the credential store refused a read, write or removal.
class PreferencesError : public Error {
    using Error::Error;
};

// A stored value that fails its own check (a piece missing, shortened or replaced): what the
// store holds is no value that was ever written, and reading it again will not change that.
class DamagedValueError final : public PreferencesError {
    using PreferencesError::PreferencesError;
};

// A server answered with a status that is not a success where nothing else explains it.
class HttpStatusError final : public Error {
public:
    explicit HttpStatusError(int status)
        : Error(ErrorKind{nullptr, "HTTP %1"}, {status}), _status(status)
    {
    }
    int status() const { return _status; }

private:
    int _status;
};

// A release file or its signature is not what the release was signed from.
class SignatureError final : public Error {
public:
    enum class Reason { Malformed, TooLarge, OtherKey, BadSignature, OtherRelease, SizeMismatch };
    SignatureError(Reason reason, ErrorMessage message) : Error(std::move(message)), _reason(reason)
    {
    }
    Reason reason() const { return _reason; }

private:
    Reason _reason;
};

} // namespace tarvik
