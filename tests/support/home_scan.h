#pragma once

#include <QString>
#include <QStringList>

namespace tarvik::test {

// Where the program keeps its files and settings for this user, as searched for secrets lying in
// the clear: every file under the home folder except those below the keyring's own folder (whose
// content the credential store encrypts) and the temporary folder (outside the home on Linux,
// inside the profile on Windows, where tests keep their fixtures' files); on Windows also the
// program's branch of the user's registry, where its settings live.
// Gives the files (and registry keys) whose content holds `needle` as UTF-8 or UTF-16 bytes.
QStringList filesUnderHomeContaining(const QString& needle);

// Whether a file at `path` would be searched by filesUnderHomeContaining.
bool isScannedForSecrets(const QString& path);

} // namespace tarvik::test
