#include "platform/system_charset.h"

namespace tarvik::system_charset {

// Qt on these systems is built with ICU, which already knows every charset the system would.
Result decode(const QByteArray&, const QString&, QString*)
{
    return Result::Unknown;
}

} // namespace tarvik::system_charset
