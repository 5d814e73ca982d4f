#include "pages/config_page.h"
#include "pages/setting_row.h"
#include "platform/app_constants.h"
#include "platform/errors.h"
#include "services/http.h"
#include "services/update_service.h"
#include "support/download_server.h"
#include "support/memory_autostart.h"
#include "support/page_window.h"
#include "support/temp_settings.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/header_bar.h"
#include "ui/icon.h"
#include "ui/scroll_column.h"
#include "ui/spinner.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

SettingRow* row(const QWidget* page, const QString& name)
{
    auto* r = page->findChild<SettingRow*>(name);
    // findChild searches the whole tree below the page by object name. A missing row ends the test
    // program here, so callers use the result without a null check.
    if (!r)
        qFatal("no row %s", qPrintable(name));
    return r;
}

void click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Keeps a page that was taken off its stack alive past its deleteLater, as when a reply is
// handled in the same turn of the event loop as the back press.
class DeferredDeleteHold final : public QObject {
public:
    using QObject::QObject;
    Q_DISABLE_COPY_MOVE(DeferredDeleteHold)

    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning true consumes the event, so a deleteLater on the watched object is lost, not
        // postponed: whoever installs the filter has to delete the object afterwards. All other
        // events pass through.
        return event->type() == QEvent::DeferredDelete;
    }
};

// The library version as the page asks for it, with the asks counted.
struct VersionSource {
    QString version;
    bool failing = false;
    int calls = 0;

    LibraryVersion get()
    {
        // The function captures this, so the source must outlive every page that may call it. It
        // reads version and failing at the time of the call, and it counts before it may throw, so
        // a failed ask is counted too.
        return [this] {
            ++calls;
            if (failing)
                throw NativeLibraryError(u"GetVersion 返回了空指针"_s);
            return version;
        };
    }
};

} // namespace

class TestConfigPage final : public QObject {
    Q_OBJECT

private:
    VersionSource _version;
    std::optional<test::PageWindow> _window;
    test::TempSettings _settings;
    test::MemoryAutostart _autostart;

    // A settings page pushed over the window's root page, the way the home screen opens it.
    ConfigPage* pushPage(test::RecordingOpener opener = {})
    {
        // The stack takes over the page from here; the returned pointer is good only until the
        // page is popped and deleted or the window is reset. The opener comes in by value, yet a
        // test can read the opened addresses from its own copy, because opened is a pointer that
        // both copies share.
        auto* page = new ConfigPage(_settings, _autostart, _version.get(), opener.opener());
        _window->stack->push(page);
        return page;
    }

private slots:
    void init()
    {
        // Assigning a whole new source also puts failing back to false and calls back to 0, so
        // nothing set by an earlier test carries over.
        _version = VersionSource{u"1.2.3"_s};
        _window.emplace();
    }

    void cleanup()
    {
        // The window has to go here, while _settings and _autostart are still alive. Left to the
        // destructor it would go after them, because members are destroyed in reverse order of
        // declaration.
        _window.reset();
        setUrlOverridesForTesting({});
    }

    void showsTheAboutCardWithItsThreeRows()
    {
        setUrlOverridesForTesting({u"https://console.example.test"_s, QString()});
        // A version with markup in it shows whether the row prints the tags as they are. A label
        // left to detect its format would take this for rich text and show a bold 1.2.3.
        _version.version = u"<b>1.2.3</b>"_s;
        ConfigPage* page = pushPage();

        QCOMPARE(page->findChild<ui::HeaderBar*>()->title(), u"设置"_s);
        QVERIFY(page->findChild<ui::HeaderBar*>()->isBackVisible());
        const auto* card = page->findChild<ui::Card*>();
        QVERIFY(card);
        QCOMPARE(card->title(), u"关于"_s);
        QVERIFY(card->width() <= 600);

        const QStringList names{u"versionRow"_s, u"updateRow"_s, u"websiteRow"_s};
        const QStringList labels{u"当前版本"_s, u"检查更新"_s, u"官网"_s};
        const QStringList values{u"<b>1.2.3</b>"_s, u"从服务器获取最新版本"_s,
                                 u"https://console.example.test"_s};
        // Starts below zero so that a first row at y 0 still passes. Each later row must then lie
        // strictly lower than the one before it.
        int lastY = -1;
        for (int i = 0; i < names.size(); ++i) {
            SettingRow* r = row(page, names[i]);
            QCOMPARE(r->label(), labels[i]);
            QCOMPARE(r->value(), values[i]);
            QCOMPARE(r->valueLabel()->textFormat(), Qt::PlainText);
            QCOMPARE(r->accessibleName(), labels[i]);
            QVERIFY2(r->y() > lastY, "rows out of order");
            lastY = r->y();
        }
        QVERIFY(!row(page, u"updateRow"_s)->trailing()->findChild<ui::Spinner*>()->isVisible());
        QVERIFY(row(page, u"updateRow"_s)->findChild<ui::IconLabel*>(u"updateIcon"_s)->isVisible());
        QVERIFY(row(page, u"websiteRow"_s)->trailing()->isVisible());
    }

    void readsTheVersionOnceAtSetUp()
    {
        test::DownloadServer download;
        download.setVersionFile("1.2.3");
        ConfigPage* page = pushPage();
        // The one call comes from building the page. The count is still 1 after the check below,
        // so the check compares with the version the page kept and does not ask the library again.
        QCOMPARE(_version.calls, 1);
        QCOMPARE(page->version(), u"1.2.3"_s);

        click(row(page, u"updateRow"_s));
        QTRY_VERIFY(!page->isChecking());
        QCOMPARE(_version.calls, 1);
    }

    void aFailingBindingIsNotCaught()
    {
        // The page below is a temporary that is never pushed or shown, so the exception has to
        // come out of the constructor itself.
        _version.failing = true;
        QVERIFY_THROWS_EXCEPTION(NativeLibraryError,
                                 ConfigPage(_settings, _autostart, _version.get()));
    }

    void versionRowNeverReacts()
    {
        test::RecordingOpener opener;
        test::DownloadServer download;
        ConfigPage* page = pushPage(opener);
        SettingRow* version = row(page, u"versionRow"_s);

        QVERIFY(!version->isClickable());
        QCOMPARE(version->focusPolicy(), Qt::NoFocus);
        QVERIFY(version->cursor().shape() != Qt::PointingHandCursor);
        click(version);
        QTest::keyClick(version, Qt::Key_Return);
        // Lets queued work run first; without this the checks that nothing happened could pass
        // simply because it had not happened yet.
        QCoreApplication::processEvents();
        QVERIFY(opener.opened->empty());
        QVERIFY(!page->isChecking());
        QCOMPARE(download.versionRequests(), 0);
        QVERIFY(!_window->toasts->isVisible());
        QVERIFY(_window->openDialogs().isEmpty());
    }

    void emptyVersionKeepsItsLine()
    {
        ConfigPage* withVersion = pushPage();
        const int fullHeight = row(withVersion, u"versionRow"_s)->sizeHint().height();

        // Both pages share one version source, so it is changed only after the first page has been
        // built with 1.2.3 and measured. The second page then reads the empty text.
        _version.version = u""_s;
        ConfigPage* page = pushPage();
        SettingRow* version = row(page, u"versionRow"_s);
        // An empty and a null QString compare equal, so this accepts either.
        QCOMPARE(version->value(), QString());
        QVERIFY(version->isVisible());
        QVERIFY(version->valueLabel()->isVisible());
        QVERIFY(version->valueLabel()->height() >= version->valueLabel()->fontMetrics().height());
        QCOMPARE(version->sizeHint().height(), fullHeight);
    }

    void websiteRowOpensTheConsole_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("click") << false;
        QTest::newRow("enter") << true;
    }

    void websiteRowOpensTheConsole()
    {
        QFETCH(bool, byKeyboard);
        setUrlOverridesForTesting({u"https://console.example.test"_s, QString()});
        test::RecordingOpener opener;
        ConfigPage* page = pushPage(opener);
        SettingRow* website = row(page, u"websiteRow"_s);
        QVERIFY(website->isClickable());
        QCOMPARE(website->cursor().shape(), Qt::PointingHandCursor);

        if (byKeyboard) {
            website->setFocus(Qt::TabFocusReason);
            QVERIFY(website->hasFocus());
            QTest::keyClick(website, Qt::Key_Return);
        } else {
            click(website);
        }
        // The whole list is compared, so a second opening of the same address would fail as well.
        QCOMPARE(*opener.opened, std::vector<QUrl>{QUrl(u"https://console.example.test"_s)});
        QVERIFY(!_window->toasts->isVisible());
    }

    void manualCheckShowsItsOutcome_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("dialogText");  // empty: no dialog expected
        QTest::addColumn<QString>("toastPrefix"); // empty: no toast expected
        QTest::addColumn<bool>("destructive");

        // The rows pin down that versions are compared for being equal, not for being newer: 1.2.2
        // against 1.2.3 is offered just like 1.2.4. The line break after the first 1.2.3 must not
        // count as a difference, and an empty file is offered as an empty version.
        QTest::newRow("current") << QByteArray("1.2.3\n") << 200 << false << QString()
                                 << u"已是最新版本"_s << false;
        QTest::newRow("newer") << QByteArray("1.2.4") << 200 << false
                               << u"最新版本: 1.2.4\n当前版本: 1.2.3"_s << QString() << false;
        QTest::newRow("older") << QByteArray("1.2.2") << 200 << false
                               << u"最新版本: 1.2.2\n当前版本: 1.2.3"_s << QString() << false;
        QTest::newRow("empty file") << QByteArray() << 200 << false
                                    << u"最新版本: \n当前版本: 1.2.3"_s << QString() << false;
        QTest::newRow("404 page") << QByteArray("Not Found") << 404 << false << QString()
                                  << u"检查更新失败: HTTP 404"_s << true;
        // The body is a usable version on purpose: the status decides, and the text must not lead
        // to an offer.
        QTest::newRow("500 page") << QByteArray("1.2.4") << 500 << false << QString()
                                  << u"检查更新失败: HTTP 500"_s << true;
        QTest::newRow("refused") << QByteArray() << 0 << true << QString() << u"检查更新失败: "_s
                                 << true;
    }

    void manualCheckShowsItsOutcome()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, status);
        QFETCH(bool, refused);
        QFETCH(QString, dialogText);
        QFETCH(QString, toastPrefix);
        QFETCH(bool, destructive);

        // Only the server that the row needs is created, and the later tests of download also tell
        // the two cases apart.
        std::optional<test::DownloadServer> download;
        std::optional<test::RefusingDownloadServer> nowhere;
        if (refused) {
            nowhere.emplace();
        } else {
            download.emplace();
            // The first request waits until released; any second one would be answered at once.
            download->server.replyOnce("GET", "/VERSION",
                                       {.status = status,
                                        .body = file,
                                        .contentType = "text/plain; charset=utf-8",
                                        .hold = true});
            // The held answer is used up by the first check, so the second check at the end of the
            // test gets this one.
            download->setVersionFile(file, status);
        }
        test::RecordingOpener opener;
        ConfigPage* page = pushPage(opener);
        SettingRow* update = row(page, u"updateRow"_s);
        auto* spinner = update->findChild<ui::Spinner*>();
        auto* icon = update->findChild<ui::IconLabel*>(u"updateIcon"_s);

        click(update);
        // Nothing waits between the click and these checks, so the page has to show its busy state
        // while it handles the click itself.
        QVERIFY(page->isChecking());
        QVERIFY(spinner->isVisible());
        QVERIFY(spinner->isSpinning());
        QCOMPARE(spinner->spinnerSize(), 16);
        QVERIFY(!icon->isVisible());
        QVERIFY(!update->isClickable());
        QVERIFY(update->cursor().shape() != Qt::PointingHandCursor);

        if (download) {
            // Once the server holds the request, the check is certain to be under way. The extra
            // click and key press then fall in the middle of it, and the request count below shows
            // that they started nothing.
            QTRY_COMPARE(download->server.heldCount(), 1);
            click(update);
            QTest::keyClick(update, Qt::Key_Space);
            QCoreApplication::processEvents();
            QVERIFY(page->isChecking());
            download->server.release();
        }
        QTRY_VERIFY(!page->isChecking());
        if (download)
            QCOMPARE(download->versionRequests(), 1);

        QVERIFY(!spinner->isVisible());
        QVERIFY(icon->isVisible());
        QVERIFY(update->isClickable());

        const auto dialogs = _window->openDialogs();
        if (dialogText.isEmpty()) {
            QVERIFY(dialogs.isEmpty());
        } else {
            QCOMPARE(dialogs.size(), 1);
            QCOMPARE(dialogs[0]->title(), u"发现新版本"_s);
            QCOMPARE(dialogs[0]->text(), dialogText);
            QCOMPARE(dialogs[0]->buttons().size(), 2);
        }
        if (toastPrefix.isEmpty()) {
            QVERIFY(!_window->toasts->isVisible());
        } else {
            QVERIFY(_window->toasts->isVisible());
            QVERIFY2(_window->toasts->text().startsWith(toastPrefix),
                     qPrintable(_window->toasts->text()));
            // With a refused connection the rest of the message is not fixed by the test, so only
            // some text after the prefix is required. In the other rows the toast must match in
            // full, as in "检查更新失败: HTTP 404".
            if (!refused)
                QCOMPARE(_window->toasts->text(), toastPrefix);
            else
                QVERIFY(_window->toasts->text().size() > toastPrefix.size());
            QCOMPARE(_window->toasts->variant(), destructive ? ui::ToastHost::Variant::Destructive
                                                             : ui::ToastHost::Variant::Normal);
        }
        QVERIFY(opener.opened->empty());

        // The row works again: a second check runs to its end as well.
        click(update);
        QVERIFY(page->isChecking());
        // Only the end of the second check is awaited; what it shows is not looked at.
        QTRY_VERIFY(!page->isChecking());
    }

    // A server that accepts and never answers, and one whose version file is far larger than
    // any version: the check ends with its failure toast and the row works again.
    void manualCheckFailsOnAHeldOrOversizedReply_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("detail");
        QTest::newRow("held") << true << u"请求超时"_s;
        QTest::newRow("oversized") << false << u"64 KiB"_s;
    }

    void manualCheckFailsOnAHeldOrOversizedReply()
    {
        QFETCH(bool, held);
        QFETCH(QString, detail);
        test::DownloadServer download;
        // The oversized file is one byte over the limit, the smallest size that has to fail, so a
        // limit check that is off by one would be noticed.
        if (held)
            download.holdVersionFile("9.9.9");
        else
            download.setVersionFile(QByteArray(UpdateService::kVersionFileLimit + 1, '9'));
        // Shortened only where the time-out is the point: a loaded machine may be slow to answer.
        QNetworkAccessManager& nam = networkAccessManager();
        // Must come before the click, because the manager applies the time-out to requests sent
        // after it is set. A value of 0 means no time-out.
        nam.setTransferTimeout(held ? 200 : 0);
        // The manager is shared with the other tests, and a failed check returns early from the
        // function. The guard turns the time-out off again on that path too.
        auto restore = qScopeGuard([&nam] { nam.setTransferTimeout(0); });

        ConfigPage* page = pushPage();
        click(row(page, u"updateRow"_s));
        QVERIFY(page->isChecking());
        QTRY_VERIFY_WITH_TIMEOUT(!page->isChecking(), 10000);
        QVERIFY(_window->toasts->isVisible());
        QCOMPARE(_window->toasts->variant(), ui::ToastHost::Variant::Destructive);
        QVERIFY2(_window->toasts->text().startsWith(u"检查更新失败: "_s),
                 qPrintable(_window->toasts->text()));
        QVERIFY2(_window->toasts->text().contains(detail), qPrintable(_window->toasts->text()));
        QVERIFY(_window->openDialogs().isEmpty());
        QVERIFY(row(page, u"updateRow"_s)->isClickable());
        download.server.release();
    }

    void checkEndsBeforeTheDialogIsAnswered()
    {
        test::DownloadServer download;
        download.setVersionFile("2.0.0");
        ConfigPage* page = pushPage();
        click(row(page, u"updateRow"_s));
        QTRY_COMPARE(_window->openDialogs().size(), 1);
        // The dialog is still open and unanswered here, so the check must not stay busy while it
        // waits for the user's choice.
        QVERIFY(!page->isChecking());
        QVERIFY(row(page, u"updateRow"_s)->isClickable());
    }

    void goingBackWhileCheckingShowsNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("status");
        // The popped page is deleted later; the reply may come in before that happens.
        QTest::addColumn<bool>("replyBeforeDeletion");
        // Three outcomes, each with the page already deleted and with it still alive when the
        // reply comes. Had the page stayed open, 9.9.9 would bring up the dialog, 1.2.3 the toast
        // for a current version and 404 the failure toast.
        QTest::newRow("would offer an update") << QByteArray("9.9.9") << 200 << false;
        QTest::newRow("would say current") << QByteArray("1.2.3") << 200 << false;
        QTest::newRow("would report a failure") << QByteArray() << 404 << false;
        QTest::newRow("update, page not yet deleted") << QByteArray("9.9.9") << 200 << true;
        QTest::newRow("current, page not yet deleted") << QByteArray("1.2.3") << 200 << true;
        QTest::newRow("failure, page not yet deleted") << QByteArray() << 404 << true;
    }

    void goingBackWhileCheckingShowsNothing()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, status);
        QFETCH(bool, replyBeforeDeletion);
        test::DownloadServer download;
        download.server.reply("GET", "/VERSION", {.status = status, .body = file, .hold = true});
        // Created before the click so that it cannot miss the reply. A new spy starts at zero, so
        // replies from earlier tests on the shared manager do not count.
        QSignalSpy finished(&networkAccessManager(), &QNetworkAccessManager::finished);

        // The QPointer turns null when the page is deleted, which is what the wait below and the
        // check near the end rely on.
        QPointer<ConfigPage> page = pushPage();
        click(row(page, u"updateRow"_s));
        QTRY_COMPARE(download.server.heldCount(), 1);

        DeferredDeleteHold hold;
        // The filter has to be in place before the back click, since that click is what schedules
        // the deletion.
        if (replyBeforeDeletion)
            page->installEventFilter(&hold);
        click(page->findChild<ui::HeaderBar*>()->backButton());
        QCOMPARE(_window->stack->currentPage(), _window->root);
        // Without the hold, the reply is released only once the page is really gone.
        if (!replyBeforeDeletion)
            QTRY_VERIFY(!page);

        download.server.release();
        // The check resumes inside the reply's finished signal, so once the manager has
        // announced it, the check has run to its end.
        QTRY_COMPARE(finished.count(), 1);
        QCoreApplication::processEvents();
        QVERIFY(_window->openDialogs().isEmpty());
        QVERIFY(!_window->toasts->isVisible());
        if (replyBeforeDeletion) {
            // Proves that the hold worked; otherwise this row would only have repeated the case of
            // a deleted page.
            QVERIFY(page);
            page->removeEventFilter(&hold);
            // The filter swallowed the deferred deletion and no other will come, so the page is
            // deleted by hand.
            delete page.data();
        }
    }
};

QTEST_MAIN(TestConfigPage)
#include "tst_config_page.moc"
