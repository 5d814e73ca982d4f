#pragma once

#include "platform/app_settings.h"

#include <QTemporaryDir>

namespace tarvik::test {

// Plain settings of this test process alone, at their defaults until the test changes them. The
// user's own settings are shared with the tests that run the real program beside this one,
// which switch on choices (connecting at start, say) that the root acts on.
inline AppSettings& privateAppSettings()
{
    static QTemporaryDir dir;
    static AppSettings settings(dir.filePath(QStringLiteral("settings.ini")));
    return settings;
}

} // namespace tarvik::test
