// The application window in each of its states: restoring, error pages, and the home screen
// stopped, connecting and connected, with and without addresses, and with its toasts. The agent
// is the scripted test library, so every state is reached on demand.
#include "gallery.h"

#include "pages/address_badges.h"
#include "pages/status_indicator.h"
#include "services/agent_service.h"
#include "services/tarlib_ffi.h"
#include "support/coro_test.h"
#include "support/gated_preferences.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "tarvik_app.h"
#include "ui/badge.h"
#include "ui/button.h"

#include <QApplication>
#include <QTest>
#include <QVariantAnimation>

#include <nlohmann/json.hpp>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

const QStringList kAddresses = {u"192.168.1.23"_s, u"10.0.0.5"_s, u"172.16.0.8"_s};

test::ScriptedAgent& scripted()
{
    static test::ScriptedAgent agent;
    return agent;
}

// The screens keep references to the store for as long as coroutines may run (a gated read
// never ends): never freed, and held here so that they are not lost either.
template <typename P> P& keptStore()
{
    // Itself never destroyed: at exit the stores must still be found through it.
    static auto* const stores = new std::vector<P*>;
    return *stores->emplace_back(new P);
}

// The binding is one per process and other sheets read the real library's version: each window
// here opens the scripted library anew and hands the real one back when it goes.
void useLibrary(const QString& path)
{
    test::TarlibFFIPeer::reset();
    test::TarlibFFIPeer::useLibrary(path);
}

TarvikApp* withLibraryRestored(TarvikApp* app)
{
    QObject::connect(app, &QObject::destroyed, qApp, [] { useLibrary({}); });
    app->resize(960, 640);
    return app;
}

TarvikApp* window(Preferences& prefs)
{
    useLibrary(test::scriptedAgentPath());
    scripted().reset();
    TarvikApp::Dependencies deps;
    deps.preferences = &prefs;
    deps.settings = &gallery::settings();
    deps.agentStatusPeriod = 10ms;
    deps.agentLogPeriod = 1h;
    deps.openUrl = [](const QUrl&) {};
    deps.toastHideAfter = 1h;
    return withLibraryRestored(new TarvikApp(std::move(deps)));
}

TarvikApp* signedIn(ui::Scheme)
{
    auto& prefs = keptStore<MemoryPreferences>();
    prefs.values().insert(u"token"_s, u"gallery-token"_s);
    return window(prefs);
}

// A picture of the wrong state is worse than none: say so on the console.
template <typename Predicate> void waitFor(Predicate predicate, const char* what)
{
    if (!QTest::qWaitFor(predicate, 2000))
        qWarning("gallery: %s did not happen", what);
}

// Brings the signed-in window into one agent state and shows the given addresses.
void settleHome(QWidget* w, const QByteArray& status, const QStringList& addresses,
                const QByteArray& startReply = {})
{
    auto* app = static_cast<TarvikApp*>(w);
    waitFor([app] { return app->screen() == TarvikApp::Screen::Home; }, "the home screen");
    AgentService* agent = app->agentService();
    if (!status.isEmpty()) {
        scripted().setDefault("GetStatus", status);
        if (!startReply.isEmpty())
            scripted().queue("StartAgent", startReply);
        app->currentPage()->findChild<ui::Button*>(u"toggle"_s)->click();
        const auto reply = nlohmann::json::parse(status.toStdString());
        waitFor(
            [&] {
                return agent->isRunning() == reply.value("running", false) &&
                       agent->isConnected() == reply.value("connected", false);
            },
            "the agent state");
    }
    // The machine's own addresses would make every picture different.
    app->currentPage()->findChild<AddressBadges*>()->setAddresses(addresses);
    auto* blend = app->currentPage()->findChild<QVariantAnimation*>(u"lookAnimation"_s);
    blend->setCurrentTime(blend->duration());
    QTest::qWait(120); // a few frames of the turning loader
}

const gallery::Registration spinner{{u"app-spinner"_s, [](ui::Scheme) -> QWidget* {
                                         // Reads that never finish: the window stays in its
                                         // restoring state.
                                         return window(keptStore<test::GatedPreferences>());
                                     }}};

const gallery::Registration libraryError{{u"app-error-library"_s, [](ui::Scheme) -> QWidget* {
                                              useLibrary(u"/opt/tarvik/libtarvik.so"_s);
                                              TarvikApp::Dependencies deps;
                                              deps.preferences = &keptStore<MemoryPreferences>();
                                              return withLibraryRestored(
                                                  new TarvikApp(std::move(deps)));
                                          }}};

const gallery::Registration storeError{{u"app-error-store"_s, [](ui::Scheme) -> QWidget* {
                                            auto& prefs = keptStore<MemoryPreferences>();
                                            prefs.setFailing(true);
                                            return window(prefs);
                                        }}};

const gallery::Registration stopped{
    {u"home-stopped"_s, &signedIn, [](QWidget* w) { settleHome(w, {}, kAddresses); }}};

const gallery::Registration stoppedBare{
    {u"home-stopped-no-addresses"_s, &signedIn, [](QWidget* w) { settleHome(w, {}, {}); }}};

const gallery::Registration connecting{
    {u"home-connecting"_s, &signedIn,
     [](QWidget* w) { settleHome(w, R"({"running":true,"connected":false})", kAddresses); }}};

const gallery::Registration connected{
    {u"home-connected"_s, &signedIn,
     [](QWidget* w) { settleHome(w, R"({"running":true,"connected":true})", kAddresses); }}};

const gallery::Registration connectedBare{
    {u"home-connected-no-addresses"_s, &signedIn,
     [](QWidget* w) { settleHome(w, R"({"running":true,"connected":true})", {}); }}};

const gallery::Registration copyToast{
    {u"home-toast-copied"_s, &signedIn, [](QWidget* w) {
         settleHome(w, R"({"running":true,"connected":true})", kAddresses);
         auto* app = static_cast<TarvikApp*>(w);
         const auto badges = app->currentPage()->findChildren<ui::Badge*>(u"addressBadge"_s);
         QTest::mouseClick(badges.first(), Qt::LeftButton);
     }}};

const QString kAgentRefusal = u"令牌无效，请重新登录后再试"_s;

const gallery::Registration errorToast{
    {u"home-toast-error"_s,
     &signedIn,
     [](QWidget* w) {
         settleHome(w, R"({"running":false,"connected":false})", kAddresses,
                    R"({"error":")" + kAgentRefusal.toUtf8() + R"("})");
     },
     {kAgentRefusal}}};

} // namespace
