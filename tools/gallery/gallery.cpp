#include "gallery.h"

#include <QTemporaryDir>

namespace tarvik::gallery {

QList<Sheet>& sheets()
{
    static QList<Sheet> all;
    return all;
}

Settings& settings()
{
    static QTemporaryDir dir;
    static Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    return settings;
}

Registration::Registration(Sheet sheet)
{
    sheets().append(std::move(sheet));
}

} // namespace tarvik::gallery
