// Renders every registered sheet (or the ones named on the command line) in both schemes, in
// Chinese and (unless the sheet is Chinese only) in English. A sheet of the window (or of a
// window like it) is also rendered at the window's smallest size, to "<name>...-min-...png".
// Usage: tarvik-gallery [--out DIR] [sheet...]; run with QT_QPA_PLATFORM=offscreen.
#include "gallery.h"

#include "tarvik_app.h"
#include "ui/language.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tarvik;

// Walks sheets, languages and schemes in nested loops and builds a fresh widget for each
// combination. Language and scheme are set before rendering so that the widget is constructed
// under them; it is then shown, settled and grabbed, and destroyed before the next one is built. A
// picture that cannot be saved is counted and the run goes on, so one failure does not cost the
// remaining pictures.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString out = QStringLiteral(TARVIK_GALLERY_DIR);
    QStringList wanted;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        // A trailing --out without a value fails this test and is taken as a sheet name. If the
        // option is repeated, the last one wins.
        if (args[i] == u"--out"_s && i + 1 < args.size())
            out = args[++i];
        else
            wanted.append(args[i]);
    }
    if (!QDir().mkpath(out)) {
        QTextStream(stderr) << "cannot create " << out << "\n";
        return 1;
    }

    QTextStream log(stdout);
    int failures = 0;
    for (const gallery::Sheet& sheet : gallery::sheets()) {
        if (!wanted.isEmpty() && !wanted.contains(sheet.name))
            continue;
        for (ui::Language language : {ui::Language::Chinese, ui::Language::English}) {
            if (language == ui::Language::English && !sheet.translated)
                continue;
            ui::setLanguage(language);
            const QString suffix = language == ui::Language::English ? u"-en"_s : QString();
            for (ui::Scheme scheme : {ui::Scheme::Light, ui::Scheme::Dark}) {
                ui::Theme::instance()->setForcedScheme(scheme);
                std::unique_ptr<QWidget> widget(sheet.render(scheme));
                // Has to be set before show(): the widget then gets its layout and counts as
                // visible without appearing on screen.
                widget->setAttribute(Qt::WA_DontShowOnScreen);
                widget->show();
                // Keyboard focus only takes effect in the active window, and some settle functions
                // depend on it.
                QApplication::setActiveWindow(widget.get());
                // Delivers the show and layout events before settling starts; the second call
                // below delivers what settling has posted.
                QApplication::processEvents();
                if (sheet.settle)
                    sheet.settle(widget.get());
                QApplication::processEvents();
                const QString file = QDir(out).filePath(
                    sheet.name + suffix +
                    (scheme == ui::Scheme::Dark ? u"-dark.png"_s : u"-light.png"_s));
                if (widget->grab().save(file)) {
                    log << file << "\n";
                } else {
                    QTextStream(stderr) << "cannot write " << file << "\n";
                    ++failures;
                }
                // The minimum size doubles as the marker for window-like sheets; others, such as
                // the tray icons, stop here.
                if (widget->minimumSize() != TarvikApp::kMinimumSize)
                    continue;
                // The same settled widget is resized rather than rendered again, so
                // "login-error-min-dark.png" shows the state of "login-error-dark.png".
                widget->resize(widget->minimumSize());
                QApplication::processEvents();
                const QString smallest = QDir(out).filePath(
                    sheet.name + suffix +
                    (scheme == ui::Scheme::Dark ? u"-min-dark.png"_s : u"-min-light.png"_s));
                if (widget->grab().save(smallest)) {
                    log << smallest << "\n";
                } else {
                    QTextStream(stderr) << "cannot write " << smallest << "\n";
                    ++failures;
                }
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
