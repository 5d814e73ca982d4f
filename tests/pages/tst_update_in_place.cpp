/*
 * Drives an in-place update from the offer to the hand-over of the installer, against a scripted
 * download server and a signing key made for the test. Each case gets a fresh window, server and
 * temporary folder from init, scripts its replies, then has offerUpdate run with settings built by
 * inPlace, directly or through pressInstallNow. Replies must be scripted first, because the
 * signature is fetched while the offer is awaited. The install callback starts nothing: it records
 * into _handover, and the cases judge the outcome there, in the toast and by what remains in the
 * temporary folder.
 */
#include "pages/update_check.h"
#include "pages/update_dialog.h"
#include "platform/errors.h"
#include "services/installer_download.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/page_window.h"
#include "support/release_signer.h"
#include "support/temp_settings.h"
#include "ui/button.h"
#include "ui/dialog.h"

#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

const QByteArray kMsiPath = "/app/tarvik-windows-amd64.msi";
const QByteArray kSigPath = "/app/tarvik-windows-amd64.msi.minisig";

// The same bytes on every call, so a body and its signature agree. The shifted index changes the
// pattern every 128 bytes: i = 0 gives 0x00, i = 128 gives 0x80 ^ 0x01 = 0x81.
QByteArray installerBytes()
{
    QByteArray bytes;
    for (unsigned i = 0; i < 700000; ++i)
        bytes.append(static_cast<char>((i * 31u) ^ (i >> 7)));
    return bytes;
}

// Keeps the order of the buttons, so a comparison checks their places as well as their presence.
QStringList namesOf(const ui::Dialog* dialog)
{
    QStringList names;
    for (const ui::Button* b : dialog->buttons())
        names << b->objectName();
    return names;
}

// Where the installer would have been handed over, and with what.
struct Handover {
    int calls = 0;
    QString installer;
    // Read inside the install callback, while the file is certain to be of interest; cases that
    // clean up leave nothing to read later.
    QByteArray bytes;
    PendingUpdate pending;
    // Makes the install callback throw after it has recorded the call.
    bool fail = false;
};

} // namespace

class TestUpdateInPlace final : public QObject {
    Q_OBJECT

private:
    // Optional, so that init can build these three anew for each data row and cleanup can choose
    // the order in which they go.
    std::optional<test::PageWindow> _window;
    std::optional<test::DownloadServer> _server;
    std::optional<QTemporaryDir> _temp;
    // One key for the whole run: inPlace passes on its public half and signatureFor signs with it.
    test::ReleaseSigner _signer;
    QByteArray _msi = installerBytes();
    Handover _handover;
    // Long enough for a loaded machine (and Wine) to move the next block; the time-out case
    // shortens it.
    std::chrono::milliseconds _idleTimeout{5000};

    // Needs _temp to be filled and copies _idleTimeout, so a case that wants another time-out must
    // set it before calling this. The install callback captures this and writes to _handover.
    InPlaceUpdates inPlace(QNetworkAccessManager* nam)
    {
        InPlaceUpdates in;
        in.enabled = true;
        in.key = ReleasePublicKey::parse(_signer.publicKeyLine());
        in.nam = nam;
        in.idleTimeout = _idleTimeout;
        in.tempRoot = _temp->path();
        // Fixed to true, which must come back as agentWasRunning in the pending update.
        in.agentRunning = [] { return true; };
        in.install = [this](const QString& installer, const PendingUpdate& pending) {
            // Counted and recorded before the possible throw, so a hand-over that fails still
            // shows as one call.
            ++_handover.calls;
            _handover.installer = installer;
            QFile file(installer);
            if (file.open(QIODevice::ReadOnly))
                _handover.bytes = file.readAll();
            _handover.pending = pending;
            if (_handover.fail)
                throw Error(u"安装程序无法启动"_s);
        };
        return in;
    }

    // The signed comment carries the version, the file name and the size, so a signature made for
    // 1.2.3 does not fit an offer of 1.2.4 even when the file is the same.
    QByteArray signatureFor(const QString& version, const QByteArray& file)
    {
        return _signer.sign(file, test::ReleaseSigner::comment(
                                      version, UpdateService::kInstallerFileName, file.size()));
    }

    // Offers 1.2.4 over 1.2.3 with a verified signature and presses "立即更新".
    QPointer<UpdateDownloadDialog> pressInstallNow(QNetworkAccessManager* nam)
    {
        const UpdateInfo info{u"1.2.3"_s, u"1.2.4"_s, true, UpdateService::releaseArchiveUrl()};
        // The offer is complete when this returns: the dialog is open and already has, or lacks,
        // its third button.
        test::wait(offerUpdate(_window->root, info, {}, inPlace(nam)));
        const auto dialogs = _window->openDialogs();
        // Returns null instead of asserting, since QVERIFY leaves by a plain return and cannot be
        // used in a function with a result. Callers check the pointer.
        if (dialogs.size() != 1)
            return nullptr;
        auto* button = dialogs[0]->findChild<ui::Button*>(u"installNow"_s);
        if (!button)
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        // Looked up straight after the click, without waiting, so the click itself has to open the
        // download dialog. The QPointer turns null once that dialog is deleted, which is how the
        // cases notice its end.
        return _window->window.findChild<UpdateDownloadDialog*>();
    }

    // Hidden entries count too, so a leftover with a leading dot is not missed.
    QStringList leftInTemp() const
    {
        return QDir(_temp->path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private slots:
    void init()
    {
        _window.emplace();
        _server.emplace();
        _temp.emplace();
        // The test object lives through all cases and rows; without this, calls would carry over
        // from one to the next.
        _handover = {};
        _idleTimeout = std::chrono::milliseconds(5000);
    }

    void cleanup()
    {
        // The window goes first, so a dialog left open by a failed case is gone before the server
        // and the folder it may be using.
        _window.reset();
        _server.reset();
        _temp.reset();
    }

    // The last column counts requests for the signature: 0 means the offer was turned down before
    // the server was asked, 1 means the answer itself decided.
    void offeredOnlyForAVerifiedNewerRelease_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<int>("signatureRequests");

        QTest::newRow("newer, signed")
            << u"1.2.4"_s << u"1.2.3"_s << u"valid"_s << true << true << 1;
        // As text, 1.10.0 sorts before 1.9.0 because 1 is less than 9; compared part by part, 10
        // is greater than 9.
        QTest::newRow("newer by numbers, not by text")
            << u"1.10.0"_s << u"1.9.0"_s << u"valid"_s << true << true << 1;
        // A valid signature does not help an older version: it is refused without a request.
        QTest::newRow("downgrade, signed")
            << u"1.2.2"_s << u"1.2.3"_s << u"valid"_s << true << false << 0;
        QTest::newRow("not a release version")
            << u"1.2.4-beta"_s << u"1.2.3"_s << u"valid"_s << true << false << 0;
        QTest::newRow("no signature on the server")
            << u"1.2.4"_s << u"1.2.3"_s << u"none"_s << true << false << 1;
        QTest::newRow("signed by another key")
            << u"1.2.4"_s << u"1.2.3"_s << u"other key"_s << true << false << 1;
        QTest::newRow("signature of another version")
            << u"1.2.4"_s << u"1.2.3"_s << u"other version"_s << true << false << 1;
        QTest::newRow("comment edited after signing")
            << u"1.2.4"_s << u"1.2.3"_s << u"edited"_s << true << false << 1;
        QTest::newRow("oversized signature file")
            << u"1.2.4"_s << u"1.2.3"_s << u"oversized"_s << true << false << 1;
        // The body is a valid signature, so the status 500 alone has to rule it out.
        QTest::newRow("server error") << u"1.2.4"_s << u"1.2.3"_s << u"500"_s << true << false << 1;
        QTest::newRow("portable copy or Linux")
            << u"1.2.4"_s << u"1.2.3"_s << u"valid"_s << false << false << 0;
    }

    void offeredOnlyForAVerifiedNewerRelease()
    {
        QFETCH(QString, latest);
        QFETCH(QString, current);
        QFETCH(QString, signature);
        QFETCH(bool, enabled);
        QFETCH(bool, offered);
        QFETCH(int, signatureRequests);

        // Starts from a valid signature for the offered version; the branches below replace or
        // alter it. The edited row puts a 1 after "size:", so the comment differs from the one
        // signed, and the oversized row swaps 15 characters for 8000.
        QByteArray sig = signatureFor(latest, _msi);
        if (signature == u"other key"_s)
            sig = test::ReleaseSigner().sign(
                _msi, test::ReleaseSigner::comment(latest, UpdateService::kInstallerFileName,
                                                   _msi.size()));
        else if (signature == u"other version"_s)
            sig = signatureFor(u"1.2.3"_s, _msi);
        else if (signature == u"edited"_s)
            sig.replace("size:", "size:1");
        else if (signature == u"oversized"_s)
            sig.replace("from a test key", QByteArray(8000, 'x'));
        if (signature == u"none"_s)
            _server->server.reply("GET", kSigPath, {.status = 404, .body = "not found"});
        else if (signature == u"500"_s)
            _server->server.reply("GET", kSigPath, {.status = 500, .body = sig});
        else
            _server->server.reply("GET", kSigPath, {.body = sig});

        QNetworkAccessManager nam;
        InPlaceUpdates in = inPlace(&nam);
        in.enabled = enabled;
        const UpdateInfo info{current, latest, true, UpdateService::releaseArchiveUrl()};
        test::wait(offerUpdate(_window->root, info, {}, in));

        // The dialog opens in every row, the downgrade included; only the third button depends on
        // the checks.
        const auto dialogs = _window->openDialogs();
        QCOMPARE(dialogs.size(), 1);
        // The two buttons of every update dialog stay as they are; the third comes only with a
        // verified signature.
        QStringList expected{u"later"_s, u"download"_s};
        if (offered)
            expected << u"installNow"_s;
        // On a mismatch QCOMPARE leaves the function, so the indexing below runs only with three
        // buttons present.
        QCOMPARE(namesOf(dialogs[0]), expected);
        if (offered) {
            QCOMPARE(dialogs[0]->buttons()[2]->text(), u"立即更新"_s);
            QCOMPARE(dialogs[0]->buttons()[1]->variant(), ui::Button::Variant::Primary);
            QCOMPARE(dialogs[0]->buttons()[0]->variant(), ui::Button::Variant::Outline);
        }
        QCOMPARE(_server->server.requestCount("GET", kSigPath), signatureRequests);
    }

    // What this very copy gets: on Linux never, under Wine the test runs from the build folder,
    // not from the installer's folder, so never either.
    void thisCopyOffersNoInPlaceUpdateOutsideTheInstalledFolder()
    {
        QVERIFY(!UpdateInstall::isInstalledCopy());
        test::TempSettings settings;
        QVERIFY(!InPlaceUpdates::forThisCopy(settings).enabled);
    }

    void downloadsVerifiesAndHandsOver()
    {
        _server->server.reply("GET", kSigPath, {.body = signatureFor(u"1.2.4"_s, _msi)});
        _server->server.reply("GET", kMsiPath, {.body = _msi, .contentType = "application/x-msi"});
        QNetworkAccessManager nam;
        QPointer<UpdateDownloadDialog> dialog = pressInstallNow(&nam);
        QVERIFY(dialog);
        // Attached before the waiting below starts to turn the event loop, so the reports of the
        // download are caught.
        QSignalSpy progress(dialog->download(), &InstallerDownload::progress);
        QTRY_COMPARE(_handover.calls, 1);

        QCOMPARE(_handover.bytes, _msi);
        QCOMPARE(QFileInfo(_handover.installer).fileName(), UpdateService::kInstallerFileName);
        QCOMPARE(_handover.pending.version, u"1.2.4"_s);
        QCOMPARE(_handover.pending.previousVersion, u"1.2.3"_s);
        QCOMPARE(_handover.pending.folder, QFileInfo(_handover.installer).absolutePath());
        QVERIFY(_handover.pending.agentWasRunning);
        // Progress counted up to the whole file, never past it.
        QVERIFY(!progress.isEmpty());
        // Starting at -1 lets a first report of 0 bytes pass. Equal neighbours are allowed, a step
        // back is not, and the total must be 700000 in each report.
        qint64 last = -1;
        for (const QList<QVariant>& p : progress) {
            QVERIFY(p[0].toLongLong() >= last);
            last = p[0].toLongLong();
            QCOMPARE(p[1].toLongLong(), qint64(_msi.size()));
        }
        QCOMPARE(last, qint64(_msi.size()));
        // After the hand-over the dialog deletes itself; this waits for the pointer to turn null.
        QTRY_VERIFY(!dialog);
    }

    void progressShowsBytesAndPercent()
    {
        _server->server.reply("GET", kSigPath, {.body = signatureFor(u"1.2.4"_s, _msi)});
        // The reply is held so that the download cannot finish and move the bar while the figures
        // are checked.
        _server->server.reply("GET", kMsiPath, {.body = _msi, .hold = true});
        QNetworkAccessManager nam;
        QPointer<UpdateDownloadDialog> dialog = pressInstallNow(&nam);
        QVERIFY(dialog);
        auto* bar = dialog->findChild<QProgressBar*>(u"updateProgress"_s);
        auto* text = dialog->findChild<QLabel*>(u"updateProgressText"_s);
        QVERIFY(bar && text);
        QCOMPARE(bar->value(), 0);
        QVERIFY2(text->text().endsWith(u"(0%)"_s), qPrintable(text->text()));
        // Emitted by hand for exact figures: 700000 / 4 = 175000 bytes, which is 25 percent. The
        // checks follow at once, so bar and text must be updated during the signal.
        emit dialog->download()->progress(_msi.size() / 4, _msi.size());
        QCOMPARE(bar->value(), 25);
        const QLocale locale;
        QCOMPARE(text->text(), u"%1 / %2 (25%)"_s.arg(locale.formattedDataSize(_msi.size() / 4),
                                                      locale.formattedDataSize(_msi.size())));
        // Stops the held download while the network manager, a local of this case, still exists.
        dialog->download()->cancel();
    }

    // The toast column is only the start of the text: a failure adds its reason after the prefix.
    void failureLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("toast");
        const QString failed = u"更新失败: "_s;
        QTest::newRow("cancel") << u"cancel"_s << u"已取消更新"_s;
        QTest::newRow("escape") << u"escape"_s << u"已取消更新"_s;
        QTest::newRow("idle time-out") << u"timeout"_s << failed;
        QTest::newRow("not found") << u"404"_s << failed;
        QTest::newRow("cut off") << u"cut"_s << failed;
        QTest::newRow("larger than signed, with a length") << u"larger"_s << failed;
        QTest::newRow("larger than signed, streamed") << u"streamed"_s << failed;
        QTest::newRow("one byte changed") << u"tampered"_s << failed;
        QTest::newRow("installer cannot start") << u"handover"_s << failed;
    }

    void failureLeavesNothingBehind()
    {
        QFETCH(QString, how);
        QFETCH(QString, toast);
        _server->server.reply("GET", kSigPath, {.body = signatureFor(u"1.2.4"_s, _msi)});
        // Same length with one bit flipped, so the size check cannot tell. Byte 4242 is 0xAE ^
        // 0x21 = 0x8F and becomes 0x9F.
        QByteArray tampered = _msi;
        tampered[4242] = static_cast<char>(tampered[4242] ^ 0x10);
        test::ScriptedReply reply{.body = _msi};
        // Held replies give cancel, escape and the time-out a download that is still open. The
        // larger body has 700001 bytes, one more than signed; the streamed one asks for 1400000,
        // twice the signed size. For the hand-over row no branch applies and the good file is
        // served.
        if (how == u"cancel"_s || how == u"escape"_s || how == u"timeout"_s)
            reply.hold = true;
        else if (how == u"404"_s)
            reply = {.status = 404, .body = "not found"};
        else if (how == u"cut"_s)
            reply.cutOffMidBody = true;
        else if (how == u"larger"_s)
            reply.body = _msi + "x";
        else if (how == u"streamed"_s)
            reply = {.body = QByteArray(4096, 'a'), .streamedBytes = _msi.size() * 2};
        else if (how == u"tampered"_s)
            reply.body = tampered;
        _handover.fail = how == u"handover"_s;
        // Has to come before pressInstallNow, because inPlace copies the value.
        if (how == u"timeout"_s)
            _idleTimeout = std::chrono::milliseconds(300);
        _server->server.reply("GET", kMsiPath, reply);

        QNetworkAccessManager nam;
        QPointer<UpdateDownloadDialog> dialog = pressInstallNow(&nam);
        QVERIFY(dialog);
        if (how == u"cancel"_s || how == u"escape"_s) {
            // Waits until the server holds the request, so the cancel falls in the middle of a
            // download and not before it.
            QTRY_COMPARE(_server->server.heldCount(), 1);
            // Something was written before the cancel: the folder and the file exist.
            QTRY_VERIFY(!leftInTemp().isEmpty());
            if (how == u"cancel"_s)
                QTest::mouseClick(dialog->findChild<ui::Button*>(u"cancelUpdate"_s),
                                  Qt::LeftButton);
            else
                QTest::keyClick(dialog, Qt::Key_Escape);
        }
        QTRY_VERIFY(!dialog);
        // Checked only after the dialog is gone, so the clean-up must be finished by the time it
        // is deleted.
        QCOMPARE(leftInTemp(), QStringList());
        // Only the row whose installer cannot start gets as far as the callback; a changed or
        // oversized file must be refused before it.
        QCOMPARE(_handover.calls, how == u"handover"_s ? 1 : 0);
        QVERIFY(_window->toasts->isVisible());
        QVERIFY2(_window->toasts->text().startsWith(toast), qPrintable(_window->toasts->text()));
        if (how == u"timeout"_s)
            QVERIFY2(_window->toasts->text().contains(u"超时"_s),
                     qPrintable(_window->toasts->text()));
        // The reason has to name the signature, which shows that the changed byte was caught there
        // and not by some other failure.
        if (how == u"tampered"_s)
            QVERIFY2(_window->toasts->text().contains(u"签名"_s),
                     qPrintable(_window->toasts->text()));
    }
};

// The cases click and type into real widgets, so a full application object is needed.
QTEST_MAIN(TestUpdateInPlace)
#include "tst_update_in_place.moc"
