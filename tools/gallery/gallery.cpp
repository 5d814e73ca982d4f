/*
 * Keeps what the gallery shares in function-local statics, built on first use, so a Registration
 * constructed before main finds the sheet list ready.
 */
#include "gallery.h"

#include "support/memory_autostart.h"

#include <QTemporaryDir>

namespace tarvik::gallery {

QList<Sheet>& sheets()
{
    static QList<Sheet> all;
    return all;
}

Settings& settings()
{
    // Declared before settings, so the directory is removed only after settings is destroyed.
    static QTemporaryDir dir;
    static Settings settings(dir.filePath(QStringLiteral("settings.ini")));
    return settings;
}

Autostart& autostart()
{
    static test::MemoryAutostart entry;
    return entry;
}

Registration::Registration(Sheet sheet)
{
    sheets().append(std::move(sheet));
}

} // namespace tarvik::gallery
