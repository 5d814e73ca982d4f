/*
 * Feeds the log page numbered lines through a scripted agent and compares its lines, text
 * document, scroll position, clipboard and saved files with values worked out here. lineText()
 * defines the stream, batch() packs a stretch of it into a GetLogs reply, and expectedLines()
 * tells what must remain after the service's cap and the filter, so replies and expectations share
 * one source. Polls are fired by hand through the service's own timer, and write() keeps the count
 * that ties both sides together. Each test gets a new session, service and window in that order,
 * and the window is taken down before the service its page uses.
 */
#include "pages/log_page.h"
#include "services/agent_service.h"
#include "services/diagnostics.h"
#include "services/session.h"
#include "services/tarlib_ffi.h"
#include "support/coro_test.h"
#include "support/page_window.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"
#include "ui/button.h"
#include "ui/header_bar.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"
#include "ui/url_opener.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

// Used for both periods of the service, so no log poll comes between those that pollLogs() fires.
constexpr auto kNever = 1h;

// Line n of the agent's stream; every fifth one is an error, in varying case.
QString lineText(qint64 n)
{
    static const QStringList kinds{u"ERROR"_s, u"Error"_s, u"error"_s};
    if (n % 5 == 0)
        return u"%1 relay %2 refused"_s.arg(kinds[(n / 5) % 3]).arg(n);
    return u"relay %1 ok"_s.arg(n);
}

// The offset in the reply is the number of the line after the last one sent, which is where the
// next batch begins.
QByteArray batch(qint64 from, qint64 count)
{
    nlohmann::json lines = nlohmann::json::array();
    for (qint64 i = from; i < from + count; ++i)
        lines.push_back(lineText(i).toStdString());
    // Each inner pair starts with a string, so nlohmann::json builds an object from the braces and
    // not an array.
    return QByteArray::fromStdString(
        nlohmann::json{{"logs", lines}, {"offset", from + count}}.dump());
}

// One log poll, run the way the service's timer runs it.
void pollLogs(AgentService& service)
{
    // timeout is a private signal of QTimer and cannot be emitted from here, so it is invoked
    // through the meta-object. A slot connected directly has run by the time invoke() returns. A
    // failing QVERIFY leaves only this helper, not the test that called it.
    auto* timer = service.findChild<QTimer*>(u"logTimer"_s, Qt::FindDirectChildrenOnly);
    const int index = timer->metaObject()->indexOfSignal("timeout()");
    QVERIFY(timer->metaObject()->method(index).invoke(timer));
}

// The stream lines a view should hold: the last `kept` of `total`, those holding the filter.
QStringList expectedLines(qint64 total, const QString& filter)
{
    QStringList out;
    for (qint64 n = qMax<qint64>(0, total - AgentService::kLogLimit); n < total; ++n) {
        const QString line = lineText(n);
        if (line.contains(filter, Qt::CaseInsensitive))
            out << line;
    }
    return out;
}

QStringList docLines(const QPlainTextEdit* view)
{
    // Splitting an empty text would give a list with one empty string, which would not equal the
    // empty list expected for no lines.
    return view->document()->isEmpty() ? QStringList()
                                       : view->document()->toPlainText().split(u'\n');
}

// While it lives, the action by which Qt's line edits tell their clear button goes by another
// name, as in a Qt version that names it otherwise.
class ClearActionRenamer final : public QObject {
public:
    // A filter on the application sees an event before its receiver does, so the new name is in
    // place when the line edit handles the added child.
    ClearActionRenamer() { qApp->installEventFilter(this); }
    ~ClearActionRenamer() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The action is named before the button that shows it is added to the field.
        if (event->type() == QEvent::ChildAdded && qobject_cast<QLineEdit*>(watched)) {
            for (QAction* action : watched->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
                if (action->objectName() == u"_q_qlineeditclearaction"_s)
                    action->setObjectName(u"clearActionOfAnotherQt"_s);
        }
        // The event goes on to the line edit; the rename is the only thing that changes.
        return false;
    }
};

} // namespace

class TestLogPage final : public QObject {
    Q_OBJECT

private:
    // Lives for the whole run; init() resets its script before each row.
    std::optional<test::ScriptedAgent> _agent;
    std::optional<MemoryPreferences> _prefs;
    std::optional<Session> _session;
    test::TempSettings _settings;
    // Declared after the session and before the window, so destruction in reverse order also
    // removes each user before what it uses.
    std::unique_ptr<AgentService> _service;
    std::optional<test::PageWindow> _window;
    // Lines written so far and, counting from 0, the number of the next one. Tests that queue
    // their own replies leave it alone.
    qint64 _written = 0;

    // The agent writes `count` more lines and the service polls them.
    void write(qint64 count)
    {
        _agent->queue("GetLogs", batch(_written, count));
        _written += count;
        pollLogs(*_service);
    }

    // The asker takes the place of a file dialog and returns the path to save to. Tests that do
    // not save leave it empty.
    LogPage* open(LogPage::SavePathAsker ask = {})
    {
        auto* page = new LogPage(*_service, std::move(ask));
        _window->stack->push(page);
        // Scroll ranges depend on the size the view really has, so the window must be up before a
        // test reads them. A warning is used because QVERIFY returns without a value, which does
        // not compile in a function that returns a pointer.
        if (!QTest::qWaitForWindowExposed(&_window->window))
            qWarning("window not exposed");
        return page;
    }

    static QPlainTextEdit* view(LogPage* page)
    {
        return page->findChild<QPlainTextEdit*>(u"logView"_s);
    }
    static QScrollBar* bar(LogPage* page) { return view(page)->verticalScrollBar(); }
    static QString topLine(LogPage* page)
    {
        // The vertical bar of a QPlainTextEdit counts lines, not pixels, so its value is the
        // number of the top block as long as no line wraps.
        return view(page)->document()->findBlockByNumber(bar(page)->value()).text();
    }

private slots:
    void initTestCase()
    {
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
    }

    void init()
    {
        _agent->reset();
        _prefs.emplace();
        _prefs->values().insert(u"token"_s, u"tok-SECRET-42"_s);
        _session.emplace(*_prefs);
        test::wait(_session->load());
        _service = std::make_unique<AgentService>(*_session, _settings, kNever, kNever);
        // Waits until the service holds the token from the session, so that no test polls lines
        // before the token to be hidden is known.
        QTRY_COMPARE(_service->config().token, u"tok-SECRET-42"_s);
        _written = 0;
        _window.emplace();
    }

    void cleanup()
    {
        _window.reset();
        _service.reset();
    }

    void showsTheTitleBackControlAndEmptyState()
    {
        LogPage* page = open();
        auto* header = page->findChild<ui::HeaderBar*>();
        QCOMPARE(header->title(), u"运行日志"_s);
        QVERIFY(header->isBackVisible());
        QCOMPARE(page->findChild<ui::TextField*>(u"logFilter"_s)->placeholderText(), u"筛选"_s);
        auto* empty = page->findChild<QLabel*>(u"logEmpty"_s);
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), u"暂无日志"_s);
        QVERIFY(!view(page)->isVisible());
        QVERIFY(!page->findChild<ui::Button*>(u"copyLogs"_s)->isEnabled());
        QVERIFY(!page->findChild<ui::Button*>(u"saveLogs"_s)->isEnabled());
        QVERIFY(view(page)->isReadOnly());
        // Either the requested font or the one the platform really picked may be the fixed one, as
        // a machine need not have the font that was asked for.
        QVERIFY(view(page)->font().fixedPitch() || QFontInfo(view(page)->font()).fixedPitch());

        // The lines arrive while the page is open, so the change from the empty state to the view
        // has to come from a notification.
        write(3);
        QVERIFY(view(page)->isVisible());
        QVERIFY(!empty->isVisible());
        QCOMPARE(page->visibleLines(), expectedLines(3, {}));
        QVERIFY(page->findChild<ui::Button*>(u"copyLogs"_s)->isEnabled());

        header->backButton()->click();
        QCOMPARE(_window->stack->currentPage(), _window->root);
    }

    // The clear button is Qt's own, known by a name Qt may change: without it the page is
    // built, filters and speaks as before, with no clear button of its own.
    void filterWorksWithoutAClearButton_data()
    {
        QTest::addColumn<bool>("qtNamesItOtherwise");
        QTest::newRow("this Qt") << false;
        QTest::newRow("a Qt that names it otherwise") << true;
    }

    void filterWorksWithoutAClearButton()
    {
        QFETCH(bool, qtNamesItOtherwise);
        LogPage* page = nullptr;
        {
            // The renamer has to live only while the page is built, as that is when the clear
            // button is looked up. It is gone before the filter is used.
            std::optional<ClearActionRenamer> renamer;
            if (qtNamesItOtherwise)
                renamer.emplace();
            page = open();
        }
        auto* field = page->findChild<ui::TextField*>(u"logFilter"_s);
        QAbstractButton* clear = page->findChild<QAbstractButton*>(u"clearFilter"_s);
        // Where the button was not found, both the search by name and the field itself must answer
        // null; a half set up button would make them differ.
        QCOMPARE(clear != nullptr, !qtNamesItOtherwise);
        QCOMPARE(field->clearButton(), clear);
        if (clear)
            QCOMPARE(clear->accessibleName(), u"清除筛选"_s);

        write(12);
        QTest::keyClicks(field, u"error"_s);
        QCOMPARE(page->visibleLines(), expectedLines(12, u"error"_s));
        QCOMPARE(page->visibleLines().size(), 3);
    }

    // Lines already kept, where the user has scrolled, the filter typed, then the batches: the
    // view must hold exactly the kept lines that match, oldest first, grow at its end, and
    // follow only while it was at the bottom.
    void followsKeepsPositionCapsAndFilters_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("scrollTo"); // -1: stay at the bottom
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("batches");

        QTest::newRow("first lines") << 0 << -1 << QString() << QList<int>{5};
        QTest::newRow("at the bottom it follows") << 200 << -1 << QString() << QList<int>{50, 1};
        QTest::newRow("scrolled up it stays") << 200 << 10 << QString() << QList<int>{50, 7};
        QTest::newRow("scrolled up while lines above are dropped")
            << 990 << 100 << QString() << QList<int>{50, 30};
        QTest::newRow("at most 1000 lines") << 900 << -1 << QString() << QList<int>{300, 250};
        // Of 1510 lines the last 1000 are kept, so nothing the view held before survives, and the
        // batch itself loses its first 500.
        QTest::newRow("one batch larger than the buffer")
            << 10 << -1 << QString() << QList<int>{1500};
        QTest::newRow("filter, any case") << 100 << -1 << u"eRRor"_s << QList<int>{20, 3};
        // The first 40 lines go, and with them the 8 matches 0 to 35. The batch adds 12, from 980
        // to 1035, so 196 matches become 200.
        QTest::newRow("filter with dropped matches") << 980 << -1 << u"ERROR"_s << QList<int>{60};
        QTest::newRow("filter scrolled up") << 990 << 200 << u"relay"_s << QList<int>{40};
        QTest::newRow("filter matching nothing")
            << 50 << -1 << u"nothing like it"_s << QList<int>{10};
    }

    void followsKeepsPositionCapsAndFilters()
    {
        QFETCH(int, before);
        QFETCH(int, scrollTo);
        QFETCH(QString, filter);
        QFETCH(QList<int>, batches);

        // Written before the page exists, so the page has to pick up the kept lines when it is
        // built.
        if (before > 0)
            write(before);
        LogPage* page = open();
        QCOMPARE(docLines(view(page)), expectedLines(before, {}));
        if (!filter.isEmpty())
            QTest::keyClicks(page->findChild<ui::TextField*>(u"logFilter"_s), filter);
        QCOMPARE(page->visibleLines(), expectedLines(before, filter));
        // Neither opening the page nor typing a filter may leave the view anywhere but at its end.
        QCOMPARE(bar(page)->value(), bar(page)->maximum());

        QString anchor;
        if (scrollTo >= 0) {
            bar(page)->setValue(scrollTo);
            QVERIFY(!page->isFollowing());
            // The text is remembered and not the bar's value, because the value has to change when
            // lines above are dropped.
            anchor = topLine(page);
        }

        for (int count : batches) {
            // Tells whether the batch still fits. 200 + 50 stays within the limit, so the document
            // may not lose a single character; 990 + 50 goes over it, lines have to leave, and the
            // check is skipped.
            const qint64 keptBefore = _service->logs().size();
            QList<int> removedChars;
            connect(view(page)->document(), &QTextDocument::contentsChange, page,
                    [&removedChars](int, int removed, int) { removedChars << removed; });

            write(count);

            QCOMPARE(page->visibleLines(), expectedLines(_written, filter));
            QCOMPARE(docLines(view(page)), page->visibleLines());
            QVERIFY(page->visibleLines().size() <= AgentService::kLogLimit);
            // Grown at its end: only lines that left the buffer were taken away.
            if (count < AgentService::kLogLimit && keptBefore + count <= AgentService::kLogLimit)
                QVERIFY2(std::all_of(removedChars.begin(), removedChars.end(),
                                     [](int r) { return r == 0; }),
                         "the view was redrawn, not appended to");
            // The lambda refers to the list of this turn, so it is disconnected before that list
            // goes out of scope.
            disconnect(view(page)->document(), &QTextDocument::contentsChange, page, nullptr);

            // Lets posted layout and scroll work run first, so a jump that comes late is seen by
            // the checks below.
            QCoreApplication::processEvents();
            if (scrollTo < 0) {
                QVERIFY(page->isFollowing());
                QCOMPARE(bar(page)->value(), bar(page)->maximum());
            } else {
                QVERIFY(!page->isFollowing());
                QCOMPARE(topLine(page), anchor);
            }
        }
        // A filter without matches has its own text, different from the one shown when there are
        // no logs at all.
        if (!filter.isEmpty() && page->visibleLines().isEmpty())
            QCOMPARE(page->findChild<QLabel*>(u"logEmpty"_s)->text(), u"没有匹配的日志"_s);
    }

    void scrollingBackToTheBottomFollowsAgain()
    {
        write(300);
        LogPage* page = open();
        bar(page)->setValue(0);
        write(10);
        QCOMPARE(bar(page)->value(), 0);
        // Reaching the maximum is enough to follow again; no other action switches it on.
        bar(page)->setValue(bar(page)->maximum());
        QVERIFY(page->isFollowing());
        write(10);
        QCOMPARE(bar(page)->value(), bar(page)->maximum());
        // 300, 10 and 10 make 320 lines, and as they count from 0 the last is 319.
        QCOMPARE(page->visibleLines().constLast(), lineText(319));
    }

    void tokenIsNeverShownAndLinesStayWhole()
    {
        // Inside the raw literal the \n is left for the JSON parser, so the second line really
        // holds a line break, shown as a space. Two tokens back to back give six asterisks because
        // each is masked by itself.
        _agent->queue(
            "GetLogs",
            R"({"logs":["auth tok-SECRET-42 sent","two\nlines","tok-SECRET-42tok-SECRET-42"],"offset":3})"_ba);
        pollLogs(*_service);
        LogPage* page = open();
        QCOMPARE(page->visibleLines(),
                 QStringList({u"auth *** sent"_s, u"two lines"_s, u"******"_s}));
        QVERIFY(!view(page)->document()->toPlainText().contains(u"SECRET"_s));
        // Filtering for part of the token finds nothing: the filter sees only what is shown.
        QTest::keyClicks(page->findChild<ui::TextField*>(u"logFilter"_s), u"SECRET"_s);
        QCOMPARE(page->visibleLines(), QStringList());
        // With the old filter still typed, the line polled below would not be visible.
        page->findChild<ui::TextField*>(u"logFilter"_s)->clear();

        // A new sign-in brings a new token; the lines after it hide that one.
        test::wait(_session->setToken(u"tok-NEW-7"_s));
        QCOMPARE(_service->config().token, u"tok-NEW-7"_s);
        _agent->queue("GetLogs", R"({"logs":["again tok-NEW-7"],"offset":4})"_ba);
        pollLogs(*_service);
        QCOMPARE(page->visibleLines().constLast(), u"again ***"_s);
        // A line taken in earlier stays masked although the token it held is no longer the current
        // one.
        QCOMPARE(page->visibleLines().constFirst(), u"auth *** sent"_s);
    }

    // Every character the text document takes for the end of a line or block, in the first
    // lines and in a later batch, stays inside its line; a line of megabytes comes cut.
    void eachLineIsOneBlockOfBoundedLength()
    {
        const QStringList lines{u"a\rb"_s,
                                u"c\vd"_s,
                                u"e\ff"_s,
                                u"g\u0085h"_s,
                                u"i\u2028j"_s,
                                u"k\u2029l"_s,
                                u"m\uFDD0n"_s,
                                u"o\uFDD1p"_s,
                                u"q\u202Er\u2066s\u2069"_s,
                                QString(3 * 1024 * 1024, u'x')};
        // A character that ends a line becomes one space, so "a\rb" is shown as "a b". The
        // direction marks in the ninth line vanish without a space, giving "qrs". The 3 MiB line
        // keeps its first kMaxShownChars characters and gains an ellipsis.
        const QStringList shown{
            u"a b"_s, u"c d"_s, u"e f"_s, u"g h"_s, u"i j"_s,
            u"k l"_s, u"m n"_s, u"o p"_s, u"qrs"_s, QString(kMaxShownChars, u'x') + u"…"_s};
        nlohmann::json array = nlohmann::json::array();
        for (const QString& line : lines)
            array.push_back(line.toStdString());
        // The same ten lines are sent twice, so only the offset differs: 10 for the first reply
        // and 20 for the second.
        auto reply = [&array](qint64 offset) {
            return QByteArray::fromStdString(
                nlohmann::json{{"logs", array}, {"offset", offset}}.dump());
        };
        _agent->queue("GetLogs", reply(lines.size()));
        pollLogs(*_service);
        // The first reply is in the buffer before the page is built and the second arrives while
        // it is open, so both the initial fill and the append are covered.
        LogPage* page = open();
        QCOMPARE(page->visibleLines(), shown);
        // One character taken as the end of a block would raise this count above the number of
        // lines, even where the joined text looked right.
        QCOMPARE(view(page)->document()->blockCount(), lines.size());

        _agent->queue("GetLogs", reply(2 * lines.size()));
        pollLogs(*_service);
        QCOMPARE(page->visibleLines(), shown + shown);
        QCOMPARE(view(page)->document()->blockCount(), 2 * lines.size());
    }

    void copyAllCopiesTheVisibleLines()
    {
        write(30);
        LogPage* page = open();
        QTest::keyClicks(page->findChild<ui::TextField*>(u"logFilter"_s), u"error"_s);
        page->findChild<ui::Button*>(u"copyLogs"_s)->click();
        // Lines are joined without a line feed after the last one, whereas the saved file ends
        // with one.
        QCOMPARE(QGuiApplication::clipboard()->text(), expectedLines(30, u"error"_s).join(u'\n'));
        QCOMPARE(_window->toasts->text(), u"已复制"_s);
        QCOMPARE(_window->toasts->variant(), ui::ToastHost::Variant::Normal);
    }

    void saveWritesUtf8WithLineFeeds_data()
    {
        QTest::addColumn<QByteArray>("existing"); // null: no file there before
        QTest::newRow("new file") << QByteArray();
        // 5000 times 13 bytes is far more than the new text, so a file overwritten in place
        // without being cut would show an old tail.
        QTest::newRow("existing longer file is replaced whole")
            << QByteArray("old content\r\n").repeated(5000);
    }

    void saveWritesUtf8WithLineFeeds()
    {
        QFETCH(QByteArray, existing);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"日志.txt"_s);
        if (!existing.isNull()) {
            // The inner scope closes the file, so its old content is on disk before the page
            // saves.
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(existing);
        }
        _agent->queue("GetLogs", R"({"logs":["连接成功 ü","second"],"offset":2})"_ba);
        pollLogs(*_service);
        QString suggested;
        // Records the name the page suggests and answers with the target. It refers to locals of
        // this test, so it may be called only while the test runs.
        LogPage* page = open([&](QWidget*, const QString& s) {
            suggested = s;
            return target;
        });
        page->findChild<ui::Button*>(u"saveLogs"_s)->click();
        QVERIFY(suggested.endsWith(u".txt"_s));

        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file is opened without text mode, so a carriage return or another encoding would
        // show up in the bytes.
        QCOMPARE(f.readAll(), QByteArray("连接成功 ü\nsecond\n"));
        // Hidden files are listed too, so a temporary file left beside the target would be found.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"日志.txt"_s});
        QCOMPARE(_window->toasts->variant(), ui::ToastHost::Variant::Normal);
    }

    void saveFailureLeavesNoFile_data()
    {
        QTest::addColumn<QString>("blocker");
        QTest::newRow("directory without write permission") << u"read-only directory"_s;
        QTest::newRow("folder that is a file") << u"file as folder"_s;
        // Fails only at the rename, after the file beside it was written: even for root.
        QTest::newRow("a folder under the chosen name") << u"folder as target"_s;
    }

    void saveFailureLeavesNoFile()
    {
        QFETCH(QString, blocker);
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"out"_s);
        QString target = folder + u"/agent.log"_s;
        if (blocker == u"read-only directory"_s) {
            QVERIFY(QDir().mkdir(folder));
            // Reading and entering stay allowed, so the folder can still be listed below, but no
            // file can be created in it.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            // Permissions do not bind every user, so an attempt to create a file shows whether
            // this row can fail at all. If it succeeds, the probe is removed and write access is
            // given back before the skip.
            QFile probe(folder + u"/probe"_s);
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile::setPermissions(folder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                QSKIP("this user writes into read-only folders (root); the other rows cover it");
            }
        } else if (blocker == u"file as folder"_s) {
            // Leaves an empty file where the path needs a folder, so nothing can be created under
            // it.
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            // The target is itself a folder, and it is not empty, so a file cannot be renamed over
            // it.
            target = folder;
            QVERIFY(QDir().mkpath(folder + u"/kept"_s));
        }
        write(5);
        LogPage* page = open([&](QWidget*, const QString&) { return target; });
        page->findChild<ui::Button*>(u"saveLogs"_s)->click();

        QCOMPARE(_window->toasts->variant(), ui::ToastHost::Variant::Destructive);
        QVERIFY2(_window->toasts->text().startsWith(u"保存失败: "_s),
                 qPrintable(_window->toasts->text()));
        // Something has to follow the prefix: a failure without a reason is not enough.
        QVERIFY(_window->toasts->text().size() > u"保存失败: "_s.size());
        if (blocker == u"read-only directory"_s) {
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList());
            // Gives write access back so that the temporary directory can be cleaned up.
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Nothing written beside the chosen name is left behind, and what stood there stands.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"out"_s});
        // The folder that blocked the save must still have its content.
        if (blocker == u"folder as target"_s)
            QVERIFY(QFileInfo(folder + u"/kept"_s).isDir());
    }

    void cancelledSaveWritesNothing()
    {
        write(5);
        // An empty path stands for a cancelled dialog. The page must then stay silent, with
        // neither a success nor a failure toast.
        LogPage* page = open([](QWidget*, const QString&) { return QString(); });
        page->findChild<ui::Button*>(u"saveLogs"_s)->click();
        QVERIFY(!_window->toasts->isVisible());
    }
};

QTEST_MAIN(TestLogPage)
#include "tst_log_page.moc"
