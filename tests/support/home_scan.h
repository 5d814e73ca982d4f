#pragma once

#include <QString>
#include <QStringList>

namespace tarvik::test {

// Files under $HOME that contain `needle` as bytes (UTF-8 or UTF-16), except those below the
// keyring's own folder, whose content is encrypted by the credential store.
QStringList filesUnderHomeContaining(const QString& needle);

}  // namespace tarvik::test
