// The home screen redraws for what it shows, never for the agent's log lines: a batch of lines
// leaves every widget of the screen unpolished, unrestyled and unpainted.
#include "pages/home_page.h"
#include "pages/status_indicator.h"
#include "platform/app_constants.h"
#include "services/agent_service.h"
#include "services/session.h"
#include "services/tarlib_ffi.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/memory_autostart.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"
#include "ui/page_stack.h"
#include "ui/toast_host.h"

#include <QApplication>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

constexpr auto kNever = 1h;

// Counts what a redraw of the screen sets off on its widgets: style sheet re-polish, style and
// font changes, layout requests and paints.
class WorkCounter final : public QObject {
public:
    explicit WorkCounter(QWidget* root) : _root(root) { qApp->installEventFilter(this); }
    ~WorkCounter() override { qApp->removeEventFilter(this); }
    Q_DISABLE_COPY_MOVE(WorkCounter)

    QStringList events;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == _root || _root->isAncestorOf(widget))) {
            switch (event->type()) {
            case QEvent::Polish:
            case QEvent::PolishRequest:
            case QEvent::StyleChange:
            case QEvent::FontChange:
            case QEvent::LayoutRequest:
            case QEvent::UpdateRequest:
            case QEvent::Paint:
                events << u"%1 %2"_s.arg(widget->objectName()).arg(int(event->type()));
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    QWidget* _root;
};

void tick(AgentService& service, const char* timerName)
{
    auto* timer =
        service.findChild<QTimer*>(QString::fromLatin1(timerName), Qt::FindDirectChildrenOnly);
    const int index = timer->metaObject()->indexOfSignal("timeout()");
    QVERIFY(timer->metaObject()->method(index).invoke(timer));
}

// Everything the event loop holds for the screen right now is delivered: posted polish, layout
// and update requests, then the paints they cause.
void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

class TestHomeLogBatches final : public QObject {
    Q_OBJECT

    std::optional<test::ScriptedAgent> _agent;
    std::optional<test::RefusingDownloadServer> _noDownloads;

private slots:
    void initTestCase()
    {
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
        setUrlOverridesForTesting({u"http://127.0.0.1:9"_s, {}});
        _noDownloads.emplace();
    }

    void cleanupTestCase()
    {
        _noDownloads.reset();
        setUrlOverridesForTesting({});
    }

    void aLogBatchCostsTheScreenNothing_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("connecting") << R"({"running":true,"connected":false})"_ba;
        QTest::newRow("connected") << R"({"running":true,"connected":true})"_ba;
    }

    void aLogBatchCostsTheScreenNothing()
    {
        QFETCH(QByteArray, status);
        _agent->reset();
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);
        Session serviceSession(prefs);
        test::wait(serviceSession.load());
        test::TempSettings settings;
        test::MemoryAutostart autostart;
        AgentService service(serviceSession, settings, kNever, kNever);
        QTRY_COMPARE(service.config().token, u"tok"_s);

        QWidget frame;
        auto* layout = new QVBoxLayout(&frame);
        auto* stack = new ui::PageStack(&frame);
        layout->addWidget(stack);
        new ui::ToastHost(&frame, kNever);
        auto* page = new HomePage(
            service, settings, autostart, [] {}, [](const QUrl&) {});
        stack->setRoot(page);
        frame.resize(720, 560);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        test::wait(service.start());
        _agent->setDefault("GetStatus", status);
        tick(service, "statusTimer");
        auto* blend = page->findChild<QVariantAnimation*>(u"lookAnimation"_s);
        blend->setCurrentTime(blend->duration());
        // The loader's own rotation paints on every frame; that is the state's work, not the
        // batch's, and it is held still for the count.
        auto* spin = page->findChild<QVariantAnimation*>(u"spinController"_s);
        if (spin->state() == QAbstractAnimation::Running)
            spin->pause();
        const auto spinState = spin->state();
        drain();

        QSignalSpy changed(&service, &AgentService::changed);
        {
            WorkCounter work(page);
            _agent->queue("GetLogs", R"({"logs":["a","b","c"],"offset":3})"_ba);
            tick(service, "logTimer");
            QCOMPARE(changed.size(), 1); // the batch was announced
            QCOMPARE(service.logs().size(), 3);
            drain();
            QVERIFY2(work.events.isEmpty(), qPrintable(work.events.join(u", "_s)));
            QCOMPARE(blend->state(), QAbstractAnimation::Stopped);
        }
        QCOMPARE(spin->state(), spinState);

        // The counter sees a redraw when there is one: the agent stops.
        WorkCounter work(page);
        _agent->setDefault("GetStatus", R"({"running":false,"connected":false})");
        tick(service, "statusTimer");
        drain();
        QVERIFY(!work.events.isEmpty());
    }
};

QTEST_MAIN(TestHomeLogBatches)
#include "tst_home_log_batches.moc"
