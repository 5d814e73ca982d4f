#pragma once

#include <QString>
#include <stdexcept>
#include <string>

// Every failure other than the console's own refusals (ApiException) is one of these.
// what() is a UTF-8 description ready to be shown after QString::fromUtf8.
namespace tarvik {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what) : std::runtime_error(what) {}
    explicit Error(const QString& what) : std::runtime_error(what.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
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
        : Error(QStringLiteral("HTTP %1").arg(status)), _status(status)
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
    SignatureError(Reason reason, const QString& what) : Error(what), _reason(reason) {}
    Reason reason() const { return _reason; }

private:
    Reason _reason;
};

} // namespace tarvik
