// The app as it ships (the same TarvikApp, theme and start-up as src/main.cpp), plus the bench
// probe. Bench-only: the shipped executable carries no probe, no override and no extra option.
//
//   tarvik-bench-app --seed-token [T]  stores the bench's node token (or T) in the credential store
//   tarvik-bench-app [probe options]   runs the app; see bench_probe.h
//   --instance-key KEY                 the single-instance key (default the app's own), so that
//                                      two bench copies can run side by side
//   --memory-preferences               the token from memory, not the credential store

#include "bench_probe.h"
#include "pages/home_page.h"
#include "platform/app_constants.h"
#include "platform/preferences.h"
#include "platform/single_instance.h"
#include "services/agent_service.h"
#include "tarvik_app.h"
#include "ui/icon.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTask>
#include <QTimer>
#include <cstdio>
#include <exception>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> seedToken(QString token, int* exitCode)
{
    try {
        co_await tarvik::SystemPreferences::instance().write(u"token"_s, token);
        *exitCode = 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        *exitCode = 1;
    }
    QCoreApplication::exit(*exitCode);
}

// Press start as the user would, then report once the service sees the agent connected.
void startAgent(tarvik::TarvikApp* root)
{
    auto* home = qobject_cast<tarvik::HomePage*>(root->currentPage());
    auto* button = home ? home->findChild<QAbstractButton*>(u"toggle"_s) : nullptr;
    tarvik::AgentService* service = root->agentService();
    if (!button || !service) {
        std::fprintf(stderr, "bench: no home screen with a start button\n");
        QCoreApplication::exit(2);
        return;
    }
    // Every change of the connection the home screen is told about: the first connection as
    // "agent_connected 1", then each loss and each connection after it with its running count.
    QObject::connect(service, &tarvik::AgentService::changed, root, [service] {
        static bool connected = false;
        static qint64 connections = 0;
        static qint64 losses = 0;
        if (service->isConnected() == connected)
            return;
        connected = service->isConnected();
        if (!connected) {
            tarvik::bench::report("agent_lost", ++losses);
        } else if (++connections == 1) {
            tarvik::bench::report("agent_connected", 1);
        } else {
            tarvik::bench::report("agent_reconnected", connections - 1);
        }
    });
    button->click();
}

}  // namespace

int main(int argc, char* argv[])
{
    // From here to exec() the same steps as the shipped entry point, plus the probe.
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Tarvik"_s);
    QApplication::setOrganizationName(u"Tarvik"_s);
    QApplication::setApplicationDisplayName(u"Tarvik"_s);

    const QStringList arguments = QCoreApplication::arguments();
    if (const qsizetype seedAt = arguments.indexOf(u"--seed-token"_s); seedAt > 0) {
        const QString token = seedAt + 1 < arguments.size() && !arguments[seedAt + 1].startsWith(u'-')
            ? arguments[seedAt + 1]
            : u"bench-node-token"_s;
        int exitCode = 1;
        QTimer::singleShot(0, &app, [&exitCode, token] { seedToken(token, &exitCode); });
        QApplication::exec();
        return exitCode;
    }
    const auto options = tarvik::bench::parseProbeOptions(arguments);
    const qsizetype keyAt = arguments.indexOf(u"--instance-key"_s);
    const QString instanceKey = keyAt > 0 && keyAt + 1 < arguments.size() ? arguments[keyAt + 1]
                                                                          : u"Tarvik"_s;
    if (!options.consoleUrl.isEmpty())
        tarvik::setUrlOverridesForTesting({options.consoleUrl, options.consoleUrl + u"/download/"_s});

    tarvik::SingleInstance instance(instanceKey);
    if (!instance.claim()) {
        std::fprintf(stderr, "bench: another copy holds the instance key\n");
        return 3;
    }

    tarvik::ui::Theme* theme = tarvik::ui::Theme::instance();
    // --memory-preferences: the token from memory instead of the credential store, to tell the
    // store's share of the start-up apart. The shipped app always uses the store.
    tarvik::MemoryPreferences memoryPreferences;
    tarvik::TarvikAppDependencies dependencies;
    if (arguments.contains(u"--memory-preferences"_s)) {
        memoryPreferences.values().insert(u"token"_s, u"bench-node-token"_s);
        memoryPreferences.values().insert(u"node_id"_s, u"6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f"_s);
        dependencies.preferences = &memoryPreferences;
    }
    tarvik::TarvikApp window(dependencies);
    window.setWindowIcon(tarvik::ui::icon(u"shield"_s, theme->color(tarvik::ui::Role::Primary)));
    tarvik::bench::FirstPaintProbe probe(
        options, [](QObject* o) { return qobject_cast<tarvik::HomePage*>(o) != nullptr; },
        [&window, &options] {
            if (options.startAgent)
                startAgent(&window);
        });
    window.resize(960, 640);
    window.show();
    return QApplication::exec();
}
