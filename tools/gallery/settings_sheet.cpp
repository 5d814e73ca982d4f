// The settings page at rest and while it checks for an update, and the update dialog over it.
#include "gallery.h"

#include "pages/config_page.h"
#include "pages/setting_row.h"
#include "pages/update_dialog.h"
#include "platform/app_constants.h"
#include "services/tarlib_ffi.h"
#include "tarvik_app.h"
#include "ui/dialog.h"
#include "ui/page_stack.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTcpServer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace tarvik;
using namespace tarvik::ui;

namespace {

// A window like the application's, with the settings page pushed over an empty home page.
// The version comes from the stand-in agent library beside the gallery.
QWidget* renderSettings(Scheme)
{
    auto* window = new QWidget;
    window->setObjectName(u"settingsWindow"_s);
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
    window->resize(520, 600);
    window->setMinimumSize(TarvikApp::kMinimumSize);
    return window;
}

// A download server that takes the request and never answers, so the check stays running.
void startHangingCheck(QWidget* window)
{
    static QTcpServer* silent = nullptr;
    if (!silent) {
        silent = new QTcpServer(qApp);
        silent->listen(QHostAddress::LocalHost);
    }
    setUrlOverridesForTesting({QString(), u"http://127.0.0.1:%1/"_s.arg(silent->serverPort())});
    if (auto* row = window->findChild<SettingRow*>(u"updateRow"_s)) {
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s);
        QApplication::sendEvent(row, &space);
    }
}

// Pointer over the website row, keyboard focus on the update row.
void settleFeedback(QWidget* window)
{
    if (auto* website = window->findChild<SettingRow*>(u"websiteRow"_s)) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(website, &enter);
    }
    if (auto* update = window->findChild<SettingRow*>(u"updateRow"_s))
        update->setFocus(Qt::TabFocusReason);
}

void settleDialog(QWidget* window)
{
    // The dialog is a window of its own: grab it and lay the picture over the page.
    const UpdateInfo info{u"1.2.3"_s, u"1.2.4"_s, true,
                          downloadBaseUrl() + u"app/tarvik-windows-amd64.zip"_s};
    Dialog* dialog = showUpdateDialog(window, info, {});
    dialog->setAttribute(Qt::WA_DontShowOnScreen);
    QApplication::processEvents();
    dialog->adjustSize();
    const QPixmap picture = dialog->grab();
    dialog->close();

    // A modal dialog dims what is under it.
    auto* scrim = new QWidget(window);
    scrim->setStyleSheet(
        u"background-color: %1;"_s.arg(Theme::instance()->shadowColor().name(QColor::HexArgb)));
    scrim->setGeometry(window->rect());
    scrim->show();

    auto* shot = new QLabel(window);
    shot->setPixmap(picture);
    shot->setStyleSheet(
        u"border: 1px solid %1;"_s.arg(Theme::instance()->color(Role::Border).name()));
    shot->adjustSize();
    shot->move((window->width() - shot->width()) / 2, (window->height() - shot->height()) / 2);
    shot->show();
}

const gallery::Registration idle{{u"settings"_s, &renderSettings}};
const gallery::Registration checking{{u"settings-checking"_s, &renderSettings, &startHangingCheck}};
const gallery::Registration feedback{{u"settings-feedback"_s, &renderSettings, &settleFeedback}};
const gallery::Registration dialog{{u"update-dialog"_s, &renderSettings, &settleDialog}};

} // namespace
