#include "platform/single_instance.h"
#include "services/proxy_auth.h"
#include "services/session.h"
#include "services/settings.h"
#include "services/uninstall_cleanup.h"
#include "tarvik_app.h"
#include "tray_icon.h"
#include "ui/icon.h"
#include "ui/language.h"
#include "ui/theme.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <memory>
#include <string_view>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    // An installer or a script asks the running copy to end: no window, the outcome in the exit
    // code (0: none runs any more; 1: one still runs).
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--quit-running") {
            QCoreApplication app(argc, argv);
            return tarvik::SingleInstance::askRunningCopyToQuit() ==
                           tarvik::SingleInstance::QuitOutcome::StillRunning
                       ? 1
                       : 0;
        }
        // The Windows installer's steps: the mark an upgrade leaves, and the clean-up before the
        // program is removed. No window either, and always 0.
        const std::string_view argument(argv[i]);
        if (argument == "--uninstall-cleanup" || argument.starts_with("--upgrade-to=")) {
            QCoreApplication app(argc, argv);
            return tarvik::runInstallerSwitch(QCoreApplication::arguments(), [] {
                return tarvik::SingleInstance::askRunningCopyToQuit() !=
                       tarvik::SingleInstance::QuitOutcome::StillRunning;
            });
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tarvik"_s);
    QApplication::setOrganizationName(u"Tarvik"_s);
    QApplication::setApplicationDisplayName(u"Tarvik"_s);
    tarvik::hideProxyUsersInQtMessages();

    // Two copies would drive the same agent; a second launch only brings the first to the front.
    tarvik::SingleInstance instance;
    if (!instance.claim())
        return 0;

    // The user's plain settings and the credential store the session keeps itself in, handed
    // to the root and from there to whoever needs them.
    tarvik::Settings settings;
    const std::unique_ptr<tarvik::Preferences> store = tarvik::Session::openSystemStore();

    // The chosen language (Chinese until the user picks another) speaks from the first window on.
    tarvik::ui::setLanguage(
        tarvik::ui::resolveLanguage(tarvik::ui::languageChoiceFromCode(settings.language())));

    tarvik::ui::Theme* theme = tarvik::ui::Theme::instance();
    tarvik::TarvikAppDependencies dependencies;
    dependencies.preferences = store.get();
    dependencies.settings = &settings;
    tarvik::TarvikApp window(dependencies);
    const auto applyIcon = [&window, theme] {
        window.setWindowIcon(
            tarvik::ui::icon(u"shield"_s, theme->color(tarvik::ui::Role::Primary)));
    };
    applyIcon();
    QObject::connect(theme, &tarvik::ui::Theme::changed, &window, applyIcon);
    QObject::connect(&instance, &tarvik::SingleInstance::activationRequested, &window,
                     &tarvik::TarvikApp::showAndRaise);
    // Asked to quit: ends the way the tray's "退出" does (the window and the agent service
    // go first; the asker learns of the end when `instance` goes, last).
    QObject::connect(&instance, &tarvik::SingleInstance::quitRequested, &app,
                     [] { QCoreApplication::exit(0); });
    window.resize(960, 640);

    // Declared after the window, so it goes before the window it watches.
    std::unique_ptr<tarvik::TrayIcon> tray;
    const auto createTray = [&tray, &window, &settings] {
        tray = std::make_unique<tarvik::TrayIcon>(window, settings);
    };
    // A start at login (--minimized) stays in the tray; without one there is no way back to a
    // hidden window, so the window shows.
    const bool minimized = QApplication::arguments().contains(u"--minimized"_s);
    if (minimized) {
        window.start();
        createTray();
        // The panel may register its tray a moment after the programs that start with the
        // session: wait for it a while before the window shows after all.
        tarvik::whenTrayAvailable(&window, &QSystemTrayIcon::isSystemTrayAvailable,
                                  std::chrono::seconds(10), [&window](bool found) {
                                      if (!found)
                                          window.show();
                                  });
    } else {
        window.show();
        // The icon follows the first picture of the window rather than delaying it. It is
        // made even without a tray now: a panel that appears later still gets it.
        tarvik::afterFirstPaint(&window, createTray);
    }
    return QApplication::exec();
}
