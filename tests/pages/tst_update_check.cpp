/*
 * Exercises the update dialog, the rule for when a screen still counts as shown, and the automatic
 * check that joins the two. The dialog tests hand in ready-made version data and click the
 * buttons, while a recording opener notes which addresses would be opened. The automatic check
 * runs as a coroutine against a local download server and a counted version source, and the tests
 * then look at the dialogs left in the window. Window and version source are rebuilt before every
 * test function and data row, so no row sees another's state.
 */
#include "pages/update_check.h"
#include "pages/update_dialog.h"
#include "platform/errors.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/page_window.h"
#include "ui/button.h"
#include "ui/dialog.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

const QString kArchive = u"https://downloads.example.test/app/tarvik-windows-amd64.zip"_s;

UpdateInfo info(const QString& latest, const QString& current, bool withDownload)
{
    return {current, latest, latest != current,
            withDownload ? std::optional<QString>(kArchive) : std::nullopt};
}

// Keeps the order of `buttons()`, so comparing the result checks the buttons' order and number as
// well as their texts.
QStringList labelsOf(const ui::Dialog* dialog)
{
    QStringList labels;
    for (const ui::Button* b : dialog->buttons())
        labels << b->text();
    return labels;
}

// The library version as the check asks for it, with the asks counted; `failure` is thrown
// instead when set, the way the binding reports a library it cannot use.
struct VersionSource {
    QString version;
    std::function<void()> failure{};
    int calls = 0;

    LibraryVersion get()
    {
        // Captures `this`, so the source must stay alive and in place while a check may still call
        // it. The count goes up before `failure` runs, so an ask that throws is counted too.
        return [this] {
            ++calls;
            if (failure)
                failure();
            return version;
        };
    }
};

} // namespace

class TestUpdateCheck final : public QObject {
    Q_OBJECT

private:
    VersionSource _version;
    std::optional<test::PageWindow> _window;

private slots:
    void init()
    {
        // Also empties `failure` and sets `calls` back to 0, as the initializer names only the
        // version.
        _version = VersionSource{u"1.2.3"_s};
        _window.emplace();
    }

    // Runs even when a failed check has left the test function early.
    void cleanup() { _window.reset(); }

    // The dialog

    void dialogShowsBothVersionsAndItsButtons_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("withDownload");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("buttons");

        const QStringList both{u"稍后"_s, u"下载更新"_s};
        QTest::newRow("newer") << u"1.2.4"_s << true << u"最新版本: 1.2.4\n当前版本: 1.2.3"_s
                               << both;
        QTest::newRow("empty latest")
            << QString() << true << u"最新版本: \n当前版本: 1.2.3"_s << both;
        // The angle brackets must come back from `text()` unchanged, neither stripped nor escaped.
        QTest::newRow("markup stays text")
            << u"<b>2</b>"_s << true << u"最新版本: <b>2</b>\n当前版本: 1.2.3"_s << both;
        QTest::newRow("no archive address")
            << u"1.2.4"_s << false << u"最新版本: 1.2.4\n当前版本: 1.2.3"_s
            << QStringList{u"稍后"_s};
    }

    void dialogShowsBothVersionsAndItsButtons()
    {
        QFETCH(QString, latest);
        QFETCH(bool, withDownload);
        QFETCH(QString, text);
        QFETCH(QStringList, buttons);

        ui::Dialog* dialog =
            showUpdateDialog(_window->root, info(latest, u"1.2.3"_s, withDownload), {});
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->parentWidget(), &_window->window);
        QCOMPARE(dialog->title(), u"发现新版本"_s);
        QCOMPARE(dialog->text(), text);
        QCOMPARE(labelsOf(dialog), buttons);
        // A failed QCOMPARE returns from the function, so past the label comparison the list has
        // the expected length and indexes 0 and, with a download, 1 are in range.
        QCOMPARE(dialog->buttons()[0]->objectName(), u"later"_s);
        QCOMPARE(dialog->buttons()[0]->variant(), ui::Button::Variant::Outline);
        if (withDownload) {
            QCOMPARE(dialog->buttons()[1]->objectName(), u"download"_s);
            QCOMPARE(dialog->buttons()[1]->variant(), ui::Button::Variant::Primary);
        }
    }

    void laterClosesOnly()
    {
        test::RecordingOpener opener;
        QPointer<ui::Dialog> dialog =
            showUpdateDialog(_window->root, info(u"1.2.4"_s, u"1.2.3"_s, true), opener.opener());
        QTest::mouseClick(dialog->findChild<ui::Button*>(u"later"_s), Qt::LeftButton);
        // The click must close the dialog at once, but its deletion may wait for the event loop,
        // hence the polling on the QPointer below.
        QVERIFY(!dialog || !dialog->isVisible());
        QTRY_VERIFY(!dialog);
        QVERIFY(opener.opened->empty());
        QVERIFY(_window->openDialogs().isEmpty());
    }

    void downloadClosesFirstThenOpensTheArchive()
    {
        test::RecordingOpener opener;
        QPointer<ui::Dialog> dialog;
        // Stays empty if the opener is never called, which tells that case apart from false,
        // meaning it was called with the dialog already closed.
        std::optional<bool> openWhileOpening;
        // Captures `dialog` by reference because it is assigned only afterwards; by the time of
        // the click it is filled in.
        opener.onOpen = [&] { openWhileOpening = dialog && dialog->isVisible(); };
        dialog =
            showUpdateDialog(_window->root, info(u"1.2.4"_s, u"1.2.3"_s, true), opener.opener());

        QTest::mouseClick(dialog->findChild<ui::Button*>(u"download"_s), Qt::LeftButton);
        QCOMPARE(*opener.opened, std::vector<QUrl>{QUrl(kArchive)});
        QCOMPARE(openWhileOpening, std::optional<bool>(false));
        QTRY_VERIFY(!dialog);
    }

    // The automatic check

    void isStillShownWhileOnItsStack()
    {
        QVERIFY(isScreenStillShown(_window->root));

        // Covered by a pushed page (the settings page): still the user's screen.
        auto* pushed = new QWidget;
        _window->stack->push(pushed);
        QVERIFY(!_window->root->isVisible());
        QVERIFY(isScreenStillShown(_window->root));
        QVERIFY(isScreenStillShown(pushed));

        // Taken off the stack (log-out replaces the root) but not deleted yet.
        QPointer<QWidget> old = _window->root;
        _window->stack->setRoot(new QWidget);
        // Shows that the old root is still alive, so the next line tests a widget that is off the
        // stack rather than a null pointer.
        QVERIFY(old);
        QVERIFY(!isScreenStillShown(old));
        QVERIFY(!isScreenStillShown(nullptr));

        QWidget hidden;
        QVERIFY(!isScreenStillShown(&hidden));
    }

    void automaticCheckOffersAnUpdate_data()
    {
        QTest::addColumn<bool>("covered");
        QTest::newRow("screen in front") << false;
        QTest::newRow("settings pushed over it") << true;
    }

    void automaticCheckOffersAnUpdate()
    {
        QFETCH(bool, covered);
        test::DownloadServer download;
        // The line break must not reach the dialog: the text compared below has 1.2.4 followed
        // directly by the next line's break.
        download.setVersionFile("1.2.4\n");
        if (covered)
            _window->stack->push(new QWidget);

        test::RecordingOpener opener;
        QNetworkAccessManager nam;
        test::wait(runAutomaticUpdateCheck(_window->root, _version.get(), opener.opener(), &nam));

        const auto dialogs = _window->openDialogs();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs[0]->text(), u"最新版本: 1.2.4\n当前版本: 1.2.3"_s);
        QCOMPARE(labelsOf(dialogs[0]), (QStringList{u"稍后"_s, u"下载更新"_s}));
        QCOMPARE(_version.calls, 1);

        QTest::mouseClick(dialogs[0]->findChild<ui::Button*>(u"download"_s), Qt::LeftButton);
        QCOMPARE(*opener.opened, std::vector<QUrl>{QUrl(download.archiveUrl())});
    }

    void automaticCheckStaysSilent_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("current") << u"current"_s;
        QTest::newRow("404 page") << u"404"_s;
        QTest::newRow("500 page") << u"500"_s;
        QTest::newRow("refused") << u"refused"_s;
        QTest::newRow("library gives no version") << u"null version"_s;
        QTest::newRow("version not utf-8") << u"bad version"_s;
        QTest::newRow("library missing") << u"no library"_s;
    }

    void automaticCheckStaysSilent()
    {
        QFETCH(QString, situation);
        // Only one of the two is created per row, yet both are declared out here so that the one
        // in use lives until the last check.
        std::optional<test::DownloadServer> download;
        std::optional<test::RefusingDownloadServer> nowhere;
        if (situation == u"refused"_s) {
            nowhere.emplace();
        } else {
            download.emplace();
            // The error pages carry 9.9.9, a version that differs from 1.2.3, so a check that
            // ignored the status would show a dialog and fail the row. The library failure rows
            // below get the same body for the same reason.
            if (situation == u"404"_s)
                download->setVersionFile("9.9.9", 404);
            else if (situation == u"500"_s)
                download->setVersionFile("9.9.9", 500);
            else if (situation == u"current"_s)
                download->setVersionFile("1.2.3\r\n");
            else
                download->setVersionFile("9.9.9");
        }
        if (situation == u"null version"_s)
            _version.failure = [] { throw NativeLibraryError(u"GetVersion 返回了空指针"_s); };
        if (situation == u"bad version"_s)
            _version.failure = [] { throw FormatError(u"不是有效的 UTF-8"_s); };
        if (situation == u"no library"_s)
            _version.failure = [] { throw NativeLibraryError(u"无法加载代理库"_s); };

        test::RecordingOpener opener;
        QNetworkAccessManager nam;
        test::wait(runAutomaticUpdateCheck(_window->root, _version.get(), opener.opener(), &nam));

        QVERIFY(_window->openDialogs().isEmpty());
        QVERIFY(!_window->toasts->isVisible());
        QVERIFY(opener.opened->empty());
        // The library's own failures end the check before it asks the server.
        const bool libraryFailed = situation.contains(u"version"_s) || situation == u"no library"_s;
        if (download)
            QCOMPARE(download->versionRequests(), libraryFailed ? 0 : 1);
    }

    void automaticCheckShowsNothingOnceTheScreenIsGone_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("logged out, screen deleted") << true;
        QTest::newRow("logged out, screen not yet deleted") << false;
    }

    void automaticCheckShowsNothingOnceTheScreenIsGone()
    {
        QFETCH(bool, deleted);
        test::DownloadServer download;
        // Holding the reply keeps the check suspended halfway, so the screen can be taken away
        // before the answer arrives.
        download.server.reply("GET", "/VERSION", {.body = "9.9.9", .hold = true});

        QNetworkAccessManager nam;
        QPointer<QWidget> home = _window->root;
        auto check = runAutomaticUpdateCheck(home, _version.get(), {}, &nam);
        // Waits until the request has reached the server; changing the screen sooner could test a
        // check that had not asked yet.
        QTRY_COMPARE(download.server.heldCount(), 1);

        if (deleted) {
            // Log-out: the root replaces the home screen with the login screen.
            _window->stack->setRoot(new QWidget);
            QTRY_VERIFY(!home);
        } else {
            // Off the stack but still alive when the answer comes.
            _window->stack->removeWidget(home);
            // Without a parent, `home` is no longer deleted along with the stack, so the test owns
            // it and deletes it at the end.
            home->setParent(nullptr);
            _window->stack->setRoot(new QWidget);
        }
        // Must come before the wait, since the check cannot finish while its reply is held.
        download.server.release();
        test::wait(std::move(check));

        QVERIFY(_window->openDialogs().isEmpty());
        if (!deleted) {
            // A dialog parented to the detached screen might not show up among the window's
            // dialogs, so the screen's own children are searched too.
            QVERIFY(home->findChildren<ui::Dialog*>().isEmpty());
            delete home.data();
        }
    }
};

QTEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
