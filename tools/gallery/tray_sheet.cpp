// The tray icon in its three states at every size a tray asks for, on a light and on a dark
// panel (with the 16 px icons also magnified four times), and the settings page with its
// general card in a window tall enough to show both cards.
#include "gallery.h"

#include "pages/config_page.h"
#include "services/tarlib_ffi.h"
#include "tarvik_app.h"
#include "tray_icon.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace tarvik;
using namespace tarvik::ui;

namespace {

QWidget* panel(Scheme scheme, Scheme panelScheme)
{
    auto* strip = new QWidget;
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    // Panels are the desktop's, not ours: the two ends of the token table stand in for them.
    const QColor fill = panelScheme == Scheme::Light ? Theme::color(Scheme::Light, Role::Muted)
                                                     : Theme::color(Scheme::Dark, Role::Background);
    palette.setColor(QPalette::Window, fill);
    strip->setPalette(palette);
    auto* grid = new QGridLayout(strip);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    const AgentStatus states[] = {AgentStatus::Stopped, AgentStatus::Connecting,
                                  AgentStatus::Connected};
    int row = 0;
    for (const AgentStatus status : states) {
        int column = 0;
        for (const int size : {16, 22, 24, 32}) {
            auto* icon = new QLabel;
            icon->setPixmap(TrayIcon::pixmap(status, scheme, size, 1));
            icon->setFixedSize(34, 34);
            icon->setAlignment(Qt::AlignCenter);
            grid->addWidget(icon, row, column++);
        }
        auto* big = new QLabel;
        big->setPixmap(TrayIcon::pixmap(status, scheme, 16, 1).scaled(64, 64));
        grid->addWidget(big, row, column++);
        auto* text = new QLabel(TrayIcon::toolTipFor(status));
        text->setStyleSheet(u"color: %1;"_s.arg(
            Theme::color(panelScheme == Scheme::Light ? Scheme::Light : Scheme::Dark,
                         Role::Foreground)
                .name()));
        text->setMinimumWidth(text->sizeHint().width());
        grid->addWidget(text, row, column++);
        ++row;
    }
    return strip;
}

QWidget* renderTrayIcons(Scheme scheme)
{
    auto* sheet = new QWidget;
    sheet->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    layout->addWidget(panel(scheme, Scheme::Light));
    layout->addWidget(panel(scheme, Scheme::Dark));
    sheet->resize(600, 0);
    sheet->adjustSize();
    return sheet;
}

QWidget* renderSettingsGeneral(Scheme)
{
    auto* window = new QWidget;
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* stack = new PageStack(window);
    layout->addWidget(stack);
    new ToastHost(window);
    stack->setRoot(new QWidget);
    stack->push(new ConfigPage(
        gallery::settings(), gallery::autostart(),
        [] { return TarlibFFI::instance().getVersion(); }, [](const QUrl&) {}));
    window->resize(560, 760);
    window->setMinimumSize(TarvikApp::kMinimumSize);
    return window;
}

const gallery::Registration trayIcons{{u"tray-icons"_s, &renderTrayIcons}};
const gallery::Registration settingsGeneral{{u"settings-general"_s, &renderSettingsGeneral}};

} // namespace
