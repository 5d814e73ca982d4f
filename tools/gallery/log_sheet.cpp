// The settings page with its "诊断" card, and the log page empty, full and filtered. The lines
// come from the scripted agent library through a real agent service.
#include "gallery.h"

#include "pages/config_page.h"
#include "pages/log_page.h"
#include "platform/preferences.h"
#include "services/agent_service.h"
#include "services/session.h"
#include "services/tarlib_ffi.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "tarvik_app.h"
#include "ui/page_stack.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"

#include <QApplication>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

test::ScriptedAgent& scripted()
{
    static test::ScriptedAgent agent;
    return agent;
}

// What the agent says over a few minutes of a flaky connection, one line per entry.
QString agentLine(int n)
{
    const QString time = QTime(9, 0).addSecs(n * 3).toString(u"HH:mm:ss"_s);
    switch (n % 9) {
    case 0:
        return time + u" connecting to console.example.com:443"_s;
    case 1:
        return time + u" connected to console.example.com:443"_s;
    case 4:
        return time + u" relay 10.0.0.5:3389 -> 203.0.113.7:52114 opened"_s;
    case 5:
        return time + u" relay 10.0.0.5:3389 closed after 12.4 s, 1.2 MB"_s;
    case 7:
        return time + u" connection lost: connection reset by peer"_s;
    case 8:
        return time + u" connection to console.example.com:443 failed: timed out"_s;
    default:
        return time + u" heartbeat ok, 38 ms"_s;
    }
}

// A window like the application's with the settings page pushed over an empty home page, and
// the service that page and the log page watch. The binding is the scripted library while the
// window lives; the real one comes back with it, as the other sheets expect.
QWidget* window(int lines, bool openLogs)
{
    test::TarlibFFIPeer::reset();
    test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
    scripted().reset();
    scripted().setDefault("GetVersion", "1.4.2");

    auto* frame = new QWidget;
    frame->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* stack = new ui::PageStack(frame);
    layout->addWidget(stack);
    new ui::ToastHost(frame);
    // The pages hold the service by reference; it goes after them, with the frame.
    auto* prefs = new MemoryPreferences;
    auto* session = new Session(*prefs);
    auto* service = new AgentService(*session, gallery::settings(), 1h, 1h, frame);
    QObject::connect(frame, &QObject::destroyed, qApp, [prefs, session] {
        delete session;
        delete prefs;
        test::TarlibFFIPeer::reset();
        test::TarlibFFIPeer::useLibrary({});
    });

    if (lines > 0) {
        nlohmann::json array = nlohmann::json::array();
        for (int i = 0; i < lines; ++i)
            array.push_back(agentLine(i).toStdString());
        scripted().queue("GetLogs", QByteArray::fromStdString(
                                        nlohmann::json{{"logs", array}, {"offset", lines}}.dump()));
        auto* timer = service->findChild<QTimer*>(u"logTimer"_s, Qt::FindDirectChildrenOnly);
        timer->metaObject()->method(timer->metaObject()->indexOfSignal("timeout()")).invoke(timer);
    }

    stack->setRoot(new QWidget);
    stack->push(new ConfigPage(
        gallery::settings(), gallery::autostart(),
        [] { return TarlibFFI::instance().getVersion(); }, [](const QUrl&) {}, service));
    if (openLogs)
        stack->push(new LogPage(*service, {}));
    // Tall enough for the settings page's cards in full.
    frame->resize(720, openLogs ? 560 : 720);
    frame->setMinimumSize(TarvikApp::kMinimumSize);
    return frame;
}

void filter(QWidget* w)
{
    QTest::keyClicks(w->findChild<ui::TextField*>(u"logFilter"_s), u"FAILED"_s);
}

const gallery::Registration settings{
    {u"settings-diagnostics"_s, [](ui::Scheme) { return window(0, false); }}};
const gallery::Registration empty{{u"log-empty"_s, [](ui::Scheme) { return window(0, true); }}};
const gallery::Registration full{{u"log-full"_s, [](ui::Scheme) { return window(1000, true); }}};
const gallery::Registration filtered{
    {u"log-filtered"_s, [](ui::Scheme) { return window(1000, true); }, &filter}};

} // namespace
