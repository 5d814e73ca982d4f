#pragma once

#include "services/settings.h"

#include <QTemporaryDir>

namespace tarvik::test {

// Plain settings in a folder of their own that goes with the object: they start at their
// defaults, and the test's choices never reach the user's settings or another test's.
struct TempSettings {
    QTemporaryDir dir;
    Settings settings{dir.filePath(QStringLiteral("settings.ini"))};

    QString path() const { return settings.path(); }
    operator Settings&() { return settings; }
};

} // namespace tarvik::test
