#pragma once

#include "platform/autostart.h"
#include "services/settings.h"
#include "ui/theme.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace tarvik::gallery {

// One named picture of the gallery. render builds the widget for a scheme (the theme is already
// forced to it, and the language set); the gallery shows it offscreen, calls settle (focus,
// hover, toasts: whatever needs a shown window), grabs it to "<name>-<light|dark>.png" (in
// English "<name>-en-<light|dark>.png") and deletes it.
struct Sheet {
    QString name;
    std::function<QWidget*(ui::Scheme)> render;
    std::function<void(QWidget*)> settle = {};
    // Chinese texts the sheet feeds in from outside (a console's message, a site's name): they
    // stay as they came in every language.
    QStringList outsideTexts = {};
    // False for a sheet of sample texts of its own (the kit), which has no English picture.
    bool translated = true;
};

QList<Sheet>& sheets();

// The plain settings every screen of the gallery is shown with: at their defaults, in a file of
// the gallery's own, so a picture never depends on what the user chose.
Settings& settings();
// The start-at-login entry the settings screens show: off, and kept in memory.
Autostart& autostart();

// Registers a sheet from a static object in the sheet's own file:
//   static const gallery::Registration reg{{u"home"_s, &renderHome}};
struct Registration {
    explicit Registration(Sheet sheet);
};

} // namespace tarvik::gallery
