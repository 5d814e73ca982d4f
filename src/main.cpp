#include "app_shell.h"
#include "platform/single_instance.h"
#include "services/uninstall_cleanup.h"

#include <QApplication>

#include <string_view>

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
    tarvik::AppShell::nameApplication();
    tarvik::AppShell shell(QApplication::arguments());
    // Another copy runs: it has been brought to the front instead.
    if (!shell.start())
        return 0;
    return QApplication::exec();
}
