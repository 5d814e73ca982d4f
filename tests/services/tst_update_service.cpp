/*
 * Runs UpdateService against local HTTP servers and checks how it reads the published version,
 * compares it with the current one and reports failures. checkUpdate() takes no address, so a test
 * first sets up a server and the download base, then starts the check. The task is run to its end
 * by test::wait(), or by test::expectThrows(), which hands back the expected exception for a
 * closer look. DownloadServer covers ordinary replies, while RawServer sends bytes exactly as
 * given, for bodies whose framing is cut short.
 */
#include "platform/errors.h"
#include "services/update_service.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/release_signer.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace tarvik;
using test::DownloadServer;

namespace {

// Answers every request with `reply` as written, then closes the connection after `closeAfter`
// milliseconds (at once for 0, never for a negative value): a reply can end before its body does.
class RawServer final : public QTcpServer {
public:
    // The reply is sent once the blank line that ends the request's headers has arrived; a request
    // body is not waited for, which is enough for the GET requests made here.
    RawServer(QByteArray reply, int closeAfter) : _reply(std::move(reply)), _closeAfter(closeAfter)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // drained.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can arrive in pieces, so the bytes are gathered per connection
                    // until the header is complete. Answering on each readyRead could send the
                    // reply twice.
                    QByteArray& request = _requests[socket];
                    request += socket->readAll();
                    if (!request.contains("\r\n\r\n"))
                        return;
                    // Starts afresh for a further request on the same connection, which is
                    // possible when closeAfter is negative and the connection stays open.
                    request.clear();
                    socket->write(_reply);
                    socket->flush();
                    // With the socket as context, the timer's call is dropped if the client has
                    // closed and the socket is already deleted.
                    if (_closeAfter >= 0)
                        QTimer::singleShot(_closeAfter, socket, &QTcpSocket::disconnectFromHost);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // The map is keyed by address, and a later socket may get the same one; a leftover
                // entry would put old bytes in front of its request.
                connect(socket, &QObject::destroyed, this,
                        [this, socket] { _requests.remove(socket); });
            }
        });
    }

private:
    QByteArray _reply;
    int _closeAfter;
    QHash<QTcpSocket*, QByteArray> _requests;
};

} // namespace

class TestUpdateService final : public QObject {
    Q_OBJECT

private slots:
    // The rule behind the rows is plain inequality after trimming the file, with no ordering of
    // versions: 1.2.2 published against a current 1.2.3 counts as an update. Only the file is
    // trimmed, so a current version of " 1.2.3" differs from 1.2.3. An empty file gives an empty
    // latest version, which differs from any current version but an empty one.
    void comparesTheTrimmedFileExactly_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("hasUpdate");

        QTest::newRow("same, file ends with a line break")
            << QByteArray("1.2.3\n") << u"1.2.3"_s << u"1.2.3"_s << false;
        QTest::newRow("same, crlf and blanks around")
            << QByteArray(" \t1.2.3\r\n") << u"1.2.3"_s << u"1.2.3"_s << false;
        QTest::newRow("newer") << QByteArray("1.2.4") << u"1.2.3"_s << u"1.2.4"_s << true;
        QTest::newRow("older counts too")
            << QByteArray("1.2.2\n") << u"1.2.3"_s << u"1.2.2"_s << true;
        QTest::newRow("current is not trimmed")
            << QByteArray("1.2.3") << u" 1.2.3"_s << u"1.2.3"_s << true;
        QTest::newRow("case matters") << QByteArray("v1.2.3") << u"V1.2.3"_s << u"v1.2.3"_s << true;
        QTest::newRow("empty file") << QByteArray() << u"1.2.3"_s << QString() << true;
        QTest::newRow("blank file against empty version")
            << QByteArray("\n") << QString() << QString() << false;
        QTest::newRow("utf-8 by the charset")
            << u"1.2.3-测试"_s.toUtf8() << u"1.2.3"_s << u"1.2.3-测试"_s << true;
    }

    void comparesTheTrimmedFileExactly()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, current);
        QFETCH(QString, latest);
        QFETCH(bool, hasUpdate);

        DownloadServer download;
        download.setVersionFile(file);
        const UpdateInfo info = test::wait(UpdateService::checkUpdate(current));

        QCOMPARE(info.currentVersion, current);
        QCOMPARE(info.latestVersion, latest);
        QCOMPARE(info.hasUpdate, hasUpdate);
        // The download address is present only together with an update; otherwise the optional has
        // to be empty, not an empty string.
        if (hasUpdate)
            QCOMPARE(info.downloadUrl, std::optional<QString>(download.archiveUrl()));
        else
            QCOMPARE(info.downloadUrl, std::nullopt);
        QCOMPARE(download.versionRequests(), 1);
    }

    void sendsAPlainGetWithoutHeadersOfItsOwn()
    {
        DownloadServer download;
        download.setVersionFile("1.0.0");
        QNetworkAccessManager nam;
        test::wait(UpdateService::checkUpdate(u"1.0.0"_s, &nam));

        const auto requests = download.server.requests();
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].target, QByteArray("/VERSION"));
        QVERIFY(requests[0].body.isEmpty());
        // applicationHeaders() has to come back empty, so a header added to the request by the
        // service would fail here.
        QCOMPARE(requests[0].applicationHeaders(), test::HeaderList());
    }

    void anyStatusButOkIsAFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("404 page") << 404 << QByteArray("<html>Not Found</html>");
        QTest::newRow("500 page") << 500 << QByteArray("Internal Server Error");
        // Read without regard to the status, this body would pass for a newer version, so the
        // status has to decide before the text does.
        QTest::newRow("404 that looks like a version") << 404 << QByteArray("1.2.4");
        // Even a success status other than 200 is refused, or the empty body would be taken for an
        // empty version.
        QTest::newRow("204 no content") << 204 << QByteArray();
    }

    void anyStatusButOkIsAFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        DownloadServer download;
        download.setVersionFile(body, status);
        const auto error =
            test::expectThrows<HttpStatusError>(UpdateService::checkUpdate(u"1.2.3"_s));
        QVERIFY(error);
        QCOMPARE(error->status(), status);
        QCOMPARE(error->text(), u"HTTP %1"_s.arg(status));
    }

    void followsARedirectToTheVersionFile()
    {
        DownloadServer download;
        // The Location has no host, so it has to be resolved against the address of the first
        // request.
        download.server.reply("GET", "/VERSION",
                              {.status = 302, .headers = {{"Location", "/mirror/VERSION"}}});
        download.server.reply("GET", "/mirror/VERSION",
                              {.body = "2.0.0\n", .contentType = "text/plain"});

        const UpdateInfo info = test::wait(UpdateService::checkUpdate(u"1.0.0"_s));
        QCOMPARE(info.latestVersion, u"2.0.0"_s);
        QVERIFY(info.hasUpdate);
        QCOMPARE(download.server.requestCount("GET", "/mirror/VERSION"), 1);
    }

    void refusedConnectionIsANetworkError()
    {
        test::RefusingDownloadServer download;
        const auto error = test::expectThrows<NetworkError>(UpdateService::checkUpdate(u"1.2.3"_s));
        QVERIFY(error);
        QVERIFY(!error->text().isEmpty());
    }

    // A file sent in chunks is read whole, with or without a final line break. Qt hands over a
    // chunked body whose connection closed before the last chunk as if it were whole in some
    // runs, and reports the cut in others: such a file comes back either as a NetworkError or as
    // the part that came, never with the chunks' framing in it. Each case runs often enough to
    // meet both.
    void chunkedFileIsReadAsItCame_data()
    {
        QTest::addColumn<QByteArray>("chunks");
        QTest::addColumn<int>("closeAfter");
        QTest::addColumn<QString>("latest"); // null: cut off, a NetworkError or part of "1.2.4"

        // The size 6 covers "1.2.4" and its line feed. The connection stays open here, so the end
        // of the file has to be recognised from the zero-size chunk and not from a close.
        QTest::newRow("whole, one chunk")
            << QByteArray("6\r\n1.2.4\n\r\n0\r\n\r\n") << -1 << u"1.2.4"_s;
        // The second chunk's four bytes are ".4" and a CR LF that belongs to the file; the CR LF
        // after those is framing.
        QTest::newRow("whole, several chunks, then closed")
            << QByteArray("3\r\n1.2\r\n4\r\n.4\r\n\r\n0\r\n\r\n") << 0 << u"1.2.4"_s;
        // Six bytes are announced and four arrive before the close, so the accepted results are a
        // NetworkError or a beginning of "1.2.4" such as "1.2.".
        QTest::newRow("cut inside a chunk") << QByteArray("6\r\n1.2.") << 0 << QString();
        QTest::newRow("cut inside a chunk, closed later")
            << QByteArray("6\r\n1.2.") << 50 << QString();
        QTest::newRow("cut between chunks") << QByteArray("3\r\n1.2\r\n") << 0 << QString();
        QTest::newRow("cut before the body") << QByteArray("6\r\n") << 0 << QString();
        QTest::newRow("whole without a line break")
            << QByteArray("5\r\n1.2.4\r\n0\r\n\r\n") << -1 << u"1.2.4"_s;
        QTest::newRow("whole without a line break, then closed")
            << QByteArray("3\r\n1.2\r\n2\r\n.4\r\n0\r\n\r\n") << 0 << u"1.2.4"_s;
    }

    void chunkedFileIsReadAsItCame()
    {
        QFETCH(QByteArray, chunks);
        QFETCH(int, closeAfter);
        QFETCH(QString, latest);
        RawServer server("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n" +
                             chunks,
                         closeAfter);
        // The system picks a free port, so the address below can be built only after listen() has
        // succeeded.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString previous =
            test::pointDownloadsAt(u"http://127.0.0.1:%1/"_s.arg(server.serverPort()));
        // A failed check returns from the function early, and the guard puts the old address back
        // on that way out too. Without it, later tests would ask a server that is gone.
        const auto restore = qScopeGuard([&previous] { test::pointDownloadsAt(previous); });

        for (int run = 0; run < 20; ++run) {
            // A client of its own each time: a new connection, whatever the last one did.
            QNetworkAccessManager nam;
            auto check = UpdateService::checkUpdate(u"1.2.3"_s, &nam);
            // isNull(), not isEmpty(): the null string marks the rows that are cut off, while an
            // empty one would be an expected version.
            if (latest.isNull()) {
                try {
                    const QString came = test::wait(std::move(check)).latestVersion;
                    // An empty result passes as well, since every string starts with the empty
                    // one. Framing would not: "6\r\n1.2." is no beginning of "1.2.4".
                    QVERIFY2(u"1.2.4"_s.startsWith(came),
                             qPrintable(u"run %1: %2"_s.arg(run).arg(came)));
                } catch (const NetworkError&) {
                }
            } else {
                // A whole file leaves no choice of outcome: all 20 runs have to give the same
                // version, and a NetworkError would fail the test.
                QCOMPARE(test::wait(std::move(check)).latestVersion, latest);
            }
        }
    }

    // A server that drips the version file or the installer's signature a byte at a time never
    // lets the idle time-out end the request; it still ends at its deadline, with an error that
    // says so, long before the file would be whole.
    void drippingFileEndsAtTheDeadline_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("version file") << QByteArray("/VERSION");
        QTest::newRow("installer signature") << QByteArray("/app/tarvik-windows-amd64.msi.minisig");
    }

    void drippingFileEndsAtTheDeadline()
    {
        QFETCH(QByteArray, path);
        DownloadServer download;
        // Some 8 s to send in full: by then the file's reading would be a finding.
        download.server.reply("GET", path,
                              {.body = " ",
                               .contentType = "text/plain",
                               .streamedBytes = 400,
                               .dripEvery = std::chrono::milliseconds(20)});
        // At one byte every 20 ms, about 15 of the 400 bytes can have been sent when the 300 ms
        // are over.
        const std::chrono::milliseconds deadline(300);
        // Supplies a well-formed public key for the signature call. The deadline ends the download
        // before there is a whole signature to check against it.
        const test::ReleaseSigner signer;
        const std::optional<NetworkError> error =
            path == "/VERSION"
                ? test::expectThrows<NetworkError>(
                      UpdateService::checkUpdate(u"1.2.3"_s, nullptr, false, deadline))
                : test::expectThrows<NetworkError>(UpdateService::fetchInstallerSignature(
                      u"1.2.4"_s, ReleasePublicKey::parse(signer.publicKeyLine()), nullptr,
                      deadline));
        QVERIFY(error);
        // The message gives the deadline in seconds, so 300 ms has to appear as 0.3. This also
        // tells the deadline apart from other network errors.
        QVERIFY2(error->text().contains(u"请求超时，0.3 秒内没有完成"_s),
                 qPrintable(error->text()));
        // A single request shows that running out of time does not lead to another try.
        QCOMPARE(download.server.requestCount("GET", path), 1);
        QVERIFY(download.server.streamedSoFar() < 400);
    }

    void bodyInvalidInItsCharsetIsAFormatError()
    {
        DownloadServer download;
        // The byte 0xFF cannot occur in UTF-8, the charset declared here. The check has to fail,
        // not let a replacement character into the version, where it would look like an update.
        download.server.reply("GET", "/VERSION",
                              {.body = "1.2.\xff", .contentType = "text/plain; charset=utf-8"});
        QVERIFY(test::expectThrows<FormatError>(UpdateService::checkUpdate(u"1.2.3"_s)));
    }
};

QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_update_service.moc"
