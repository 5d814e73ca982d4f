#include "platform/errors.h"
#include "services/update_service.h"
#include "support/coro_test.h"
#include "support/download_server.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tarvik;
using test::DownloadServer;

class TestUpdateService final : public QObject {
    Q_OBJECT

private slots:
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
        QCOMPARE(requests[0].applicationHeaders(), test::HeaderList());
    }

    void anyStatusButOkIsAFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("404 page") << 404 << QByteArray("<html>Not Found</html>");
        QTest::newRow("500 page") << 500 << QByteArray("Internal Server Error");
        QTest::newRow("404 that looks like a version") << 404 << QByteArray("1.2.4");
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

    void bodyInvalidInItsCharsetIsAFormatError()
    {
        DownloadServer download;
        download.server.reply("GET", "/VERSION",
                              {.body = "1.2.\xff", .contentType = "text/plain; charset=utf-8"});
        QVERIFY(test::expectThrows<FormatError>(UpdateService::checkUpdate(u"1.2.3"_s)));
    }
};

QTEST_GUILESS_MAIN(TestUpdateService)
#include "tst_update_service.moc"
