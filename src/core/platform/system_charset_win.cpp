#include "platform/system_charset.h"

#include <array>
#include <windows.h>

namespace tarvik::system_charset {

namespace {

struct CodePage {
    const char* name; // IANA name or registered alias, lower case
    UINT codePage;
};

// The IANA names that servers send, with the Windows code page of each.
constexpr std::array kCodePages{
    CodePage{"us-ascii", 20127},
    CodePage{"ascii", 20127},
    CodePage{"ansi_x3.4-1968", 20127},
    CodePage{"windows-1250", 1250},
    CodePage{"windows-1251", 1251},
    CodePage{"windows-1252", 1252},
    CodePage{"windows-1253", 1253},
    CodePage{"windows-1254", 1254},
    CodePage{"windows-1255", 1255},
    CodePage{"windows-1256", 1256},
    CodePage{"windows-1257", 1257},
    CodePage{"windows-1258", 1258},
    CodePage{"windows-874", 874},
    CodePage{"iso-8859-2", 28592},
    CodePage{"iso-8859-3", 28593},
    CodePage{"iso-8859-4", 28594},
    CodePage{"iso-8859-5", 28595},
    CodePage{"iso-8859-6", 28596},
    CodePage{"iso-8859-7", 28597},
    CodePage{"iso-8859-8", 28598},
    CodePage{"iso-8859-9", 28599},
    CodePage{"iso-8859-13", 28603},
    CodePage{"iso-8859-15", 28605},
    CodePage{"koi8-r", 20866},
    CodePage{"koi8-u", 21866},
    CodePage{"ibm866", 866},
    CodePage{"gbk", 936},
    CodePage{"gb2312", 936},
    CodePage{"x-gbk", 936},
    CodePage{"cp936", 936},
    CodePage{"gb18030", 54936},
    CodePage{"big5", 950},
    CodePage{"shift_jis", 932},
    CodePage{"windows-31j", 932},
    CodePage{"euc-jp", 20932},
    CodePage{"euc-kr", 949},
    CodePage{"ks_c_5601-1987", 949},
};

} // namespace

Result decode(const QByteArray& bytes, const QString& charset, QString* text)
{
    const QByteArray name = charset.trimmed().toLower().toLatin1();
    UINT codePage = 0;
    for (const CodePage& entry : kCodePages) {
        if (name == entry.name) {
            codePage = entry.codePage;
            break;
        }
    }
    // GB18030 extends GBK (code page 936) with four-byte sequences. A system without its own
    // code page (Wine) still reads GBK's part through 936 and rejects the rest as invalid,
    // rather than reading anything wrongly.
    if (codePage == 54936 && !::IsValidCodePage(codePage))
        codePage = 936;
    if (codePage == 0 || !::IsValidCodePage(codePage))
        return Result::Unknown;
    if (bytes.isEmpty()) {
        text->clear();
        return Result::Decoded;
    }
    // The ASCII code page maps bytes above 0x7F by dropping their top bit, with no error.
    if (codePage == 20127) {
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) > 0x7f)
                return Result::Invalid;
        }
    }
    const int size = static_cast<int>(bytes.size());
    const int length =
        ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.constData(), size, nullptr, 0);
    if (length <= 0)
        return Result::Invalid;
    QString result(length, Qt::Uninitialized);
    if (::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.constData(), size,
                              reinterpret_cast<wchar_t*>(result.data()), length) != length)
        return Result::Invalid;
    *text = std::move(result);
    return Result::Decoded;
}

} // namespace tarvik::system_charset
