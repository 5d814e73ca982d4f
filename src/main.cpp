#include "platform/single_instance.h"
#include "tarvik_app.h"
#include "ui/icon.h"
#include "ui/theme.h"

#include <QApplication>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tarvik"_s);
    QApplication::setOrganizationName(u"Tarvik"_s);
    QApplication::setApplicationDisplayName(u"Tarvik"_s);

    // Two copies would drive the same agent; a second launch only brings the first to the front.
    tarvik::SingleInstance instance;
    if (!instance.claim())
        return 0;

    tarvik::ui::Theme* theme = tarvik::ui::Theme::instance();
    tarvik::TarvikApp window;
    const auto applyIcon = [&window, theme] {
        window.setWindowIcon(tarvik::ui::icon(u"shield"_s, theme->color(tarvik::ui::Role::Primary)));
    };
    applyIcon();
    QObject::connect(theme, &tarvik::ui::Theme::changed, &window, applyIcon);
    QObject::connect(&instance, &tarvik::SingleInstance::activationRequested, &window, [&window] {
        if (window.isMinimized())
            window.showNormal();
        window.show();
        window.raise();
        window.activateWindow();
    });
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
