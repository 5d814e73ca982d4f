#include "gallery.h"

namespace tarvik::gallery {

QList<Sheet>& sheets()
{
    static QList<Sheet> all;
    return all;
}

Registration::Registration(Sheet sheet)
{
    sheets().append(std::move(sheet));
}

} // namespace tarvik::gallery
