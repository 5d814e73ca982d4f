/*
 * Keeps the sign-in entry as one registry text value under the current user. Reading, writing and
 * removing each go straight to the registry, so a change made elsewhere shows at the next
 * question. Failures to write or remove become an Error carrying the system's own message, while a
 * failed read counts as no entry.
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

// The pointer borrows the string's buffer, so it holds only while text lives unchanged. The cast
// relies on wchar_t being 16 bits on Windows.
const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString systemMessage(LSTATUS code)
{
    // The system allocates the buffer and stores its address here; it stays null when the code has
    // no message, and the number is reported instead.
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
    // Built on the first call, so the application object must exist by then for the path to be
    // known.
    static RegistryAutostart autostart(QCoreApplication::applicationFilePath());
    return autostart;
}

RegistryAutostart::RegistryAutostart(QString program, QString subKey, QString valueName)
    : _program(std::move(program)), _subKey(std::move(subKey)), _valueName(std::move(valueName))
{
}

QString RegistryAutostart::commandLine(const QString& program)
{
    // Quoted whole: a path with blanks would otherwise be split at the first blank.
    return u"\"%1\" --minimized"_s.arg(QDir::toNativeSeparators(QDir::cleanPath(program)));
}

QString RegistryAutostart::storedValue() const
{
    // The first call only asks for the size in bytes, the second fetches the text. "abc" needs 8
    // bytes with its terminator, giving a buffer of 5 characters, one to spare.
    DWORD bytes = 0;
    LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, wide(_subKey), wide(_valueName),
                                    RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                                    nullptr, &bytes);
    if (status != ERROR_SUCCESS)
        return {};
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    status = ::RegGetValueW(HKEY_CURRENT_USER, wide(_subKey), wide(_valueName),
                            RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                            buffer.data(), &bytes);
    if (status != ERROR_SUCCESS)
        return {};
    return QString::fromWCharArray(buffer.c_str());
}

bool RegistryAutostart::isEnabled() const
{
    // Windows runs whatever text is there; an empty one starts nothing.
    return !storedValue().isEmpty();
}

void RegistryAutostart::setEnabled(bool on)
{
    if (!on) {
        const LSTATUS status =
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(_subKey), wide(_valueName));
        // An entry that is already absent counts as removed, so switching off twice succeeds.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            throw Error(QCoreApplication::translate("tarvik::Autostart", "无法删除开机启动项：%1")
                            .arg(systemMessage(status)));
        return;
    }
    HKEY key = nullptr;
    // Opens the key, or creates it when missing, with no more than the right to set values.
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, wide(_subKey), 0, nullptr, 0,
                                       KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        throw Error(QCoreApplication::translate("tarvik::Autostart", "无法写入开机启动项：%1")
                        .arg(systemMessage(status)));
    const QString value = commandLine(_program);
    // The size is in bytes and includes the terminator: 10 characters make 22 bytes.
    status = ::RegSetValueExW(key, wide(_valueName), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(value.utf16()),
                              DWORD((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        throw Error(QCoreApplication::translate("tarvik::Autostart", "无法写入开机启动项：%1")
                        .arg(systemMessage(status)));
}

} // namespace tarvik
