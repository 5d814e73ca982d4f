/*
 * Starts the program at sign-in through a string value in the current user's Run key, and heeds
 * the separate mark by which Windows' own list can hold that entry back. isEnabled reads both on
 * each call: startsProgram must find this copy in the value, and the mark must not switch it off.
 * setEnabled changes two places that no transaction joins, so it saves the mark, removes it first
 * where needed, then changes the value, and puts the mark back if that second step fails.
 */
#include "platform/autostart.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

#if defined(_MSC_VER)
#pragma comment(lib, "advapi32")
#endif

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

// The pointer is into the string's own buffer, so it may be used only while that string lives
// unchanged.
const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString systemMessage(LSTATUS code)
{
    // The system allocates this buffer, hence the LocalFree below. It stays null when no message
    // is found for the code, and the reason is then the bare number, such as "error 5".
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString reason = text ? QString::fromWCharArray(text).trimmed() : u"error %1"_s.arg(code);
    if (text)
        ::LocalFree(text);
    return reason;
}

} // namespace

Autostart& Autostart::system()
{
    static RegistryAutostart autostart(QCoreApplication::applicationFilePath());
    return autostart;
}

RegistryAutostart::RegistryAutostart(QString program, QString subKey, QString valueName,
                                     QString approvedKey)
    : _program(std::move(program)), _subKey(std::move(subKey)), _valueName(std::move(valueName)),
      _approvedKey(std::move(approvedKey))
{
}

QString RegistryAutostart::commandLine(const QString& program)
{
    // Quoted whole: a path with blanks would otherwise be split at the first blank.
    return u"\"%1\" --minimized"_s.arg(QDir::toNativeSeparators(QDir::cleanPath(program)));
}

bool RegistryAutostart::startsProgram(const QString& value, const QString& program)
{
    const QString text = value.trimmed();
    const QString wanted = QDir::cleanPath(QDir::fromNativeSeparators(program));
    const auto same = [&wanted](const QString& path) {
        return QDir::cleanPath(QDir::fromNativeSeparators(path))
                   .compare(wanted, Qt::CaseInsensitive) == 0;
    };
    if (text.startsWith(u'"')) {
        // In "C:\My Apps\t.exe" --minimized the path between the quotes is compared and the
        // arguments are ignored. Without a closing quote, indexOf gives -1 and the value does not
        // match.
        const qsizetype end = text.indexOf(u'"', 1);
        return end > 0 && same(text.mid(1, end - 1));
    }
    // Unquoted, Windows reads the path up to a blank; a path with blanks is tried whole first.
    const QString native = QDir::toNativeSeparators(wanted);
    const qsizetype length = native.size();
    // The character after the path must be a blank or the end of the text, or else C:\Apps\t.exe
    // would also match a value that starts C:\Apps\t.exe.old.
    return text.startsWith(native, Qt::CaseInsensitive) &&
           (text.size() == length || text.at(length) == u' ');
}

QString RegistryAutostart::storedValue() const
{
    DWORD bytes = 0;
    LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, wide(_subKey), wide(_valueName),
                                    RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                                    nullptr, &bytes);
    if (status != ERROR_SUCCESS)
        return {};
    // The first call only measured the value, in bytes. Ten characters and their terminator give
    // 22 bytes, so 12 zeroed places, and c_str stops at the first zero. If the value grows between
    // the calls, the second one fails and the result is null.
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    status = ::RegGetValueW(HKEY_CURRENT_USER, wide(_subKey), wide(_valueName),
                            RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                            buffer.data(), &bytes);
    if (status != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(buffer.c_str());
}

QByteArray RegistryAutostart::approvedMark() const
{
    DWORD bytes = 0;
    LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, wide(_approvedKey), wide(_valueName),
                                    RRF_RT_REG_BINARY, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS || bytes == 0)
        return {};
    QByteArray mark(qsizetype(bytes), '\0');
    status = ::RegGetValueW(HKEY_CURRENT_USER, wide(_approvedKey), wide(_valueName),
                            RRF_RT_REG_BINARY, nullptr, mark.data(), &bytes);
    if (status != ERROR_SUCCESS)
        return {};
    mark.truncate(qsizetype(bytes));
    return mark;
}

bool RegistryAutostart::isEnabled() const
{
    // Windows runs whatever text is there, but only this copy's counts; its own list can hold
    // the entry back.
    return startsProgram(storedValue(), _program) && !markSwitchesOff(approvedMark());
}

void RegistryAutostart::setEnabled(bool on)
{
    const auto failed = [](const char* text, LSTATUS status) {
        return Error(ErrorKind{"tarvik::Autostart", text}, {systemMessage(status)});
    };
    const QByteArray mark = approvedMark();
    // The mark goes first: if that fails, nothing has changed.
    if (!mark.isEmpty() && (!on || markSwitchesOff(mark))) {
        // Reached for any mark when switching off, but when switching on only for one that holds
        // the entry back: a first byte of 03 is cleared, 02 stays.
        const LSTATUS status =
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(_approvedKey), wide(_valueName));
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            throw failed(on ? QT_TRANSLATE_NOOP("tarvik::Autostart", "无法写入开机启动项：%1")
                            : QT_TRANSLATE_NOOP("tarvik::Autostart", "无法删除开机启动项：%1"),
                         status);
    }
    // Puts the mark back when the value cannot be changed, so that the entry stays as it was.
    const auto restoreMark = [this, &mark] {
        // The outcome of this write is not looked at, because the caller goes on to throw the
        // error that made it necessary.
        if (!mark.isEmpty())
            ::RegSetKeyValueW(HKEY_CURRENT_USER, wide(_approvedKey), wide(_valueName), REG_BINARY,
                              mark.constData(), DWORD(mark.size()));
    };
    if (!on) {
        const LSTATUS status =
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(_subKey), wide(_valueName));
        // A value that is already gone is what switching off asks for, so it counts as success.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            restoreMark();
            throw failed(QT_TRANSLATE_NOOP("tarvik::Autostart", "无法删除开机启动项：%1"), status);
        }
        return;
    }
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, wide(_subKey), 0, nullptr, 0,
                                       KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        const QString value = commandLine(_program);
        // The size is in bytes and includes the terminating zero: a value of 40 characters is
        // passed as 82.
        status = ::RegSetValueExW(key, wide(_valueName), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(value.utf16()),
                                  DWORD((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
    // Covers both a key that could not be opened or created and a value that could not be set.
    if (status != ERROR_SUCCESS) {
        restoreMark();
        throw failed(QT_TRANSLATE_NOOP("tarvik::Autostart", "无法写入开机启动项：%1"), status);
    }
}

} // namespace tarvik
