#pragma once

#include <QByteArray>
#include <QString>

// Text in a charset that Qt does not know by name. A Qt built without ICU (usual on Windows)
// knows only UTF-8/16/32 and Latin-1; Windows itself converts the other common charsets through
// its code pages.
namespace tarvik::system_charset {

enum class Result {
    Unknown, // the system has no converter for that charset name either
    Invalid, // the bytes are not valid text in that charset
    Decoded,
};

// Strict: a byte sequence the charset does not define is Invalid, never a replacement character.
Result decode(const QByteArray& bytes, const QString& charset, QString* text);

} // namespace tarvik::system_charset
