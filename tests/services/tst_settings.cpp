#include "platform/errors.h"
#include "services/settings.h"
#include "support/temp_settings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tarvik;

class TestSettings final : public QObject {
    Q_OBJECT

private slots:
    // A file as the versions before this one left it: the node identity written by the
    // preferences store as text, the choices as QSettings writes booleans, the language code and
    // an update record. Everything reads back as it was, and a change of one setting keeps the
    // rest.
    void readsWhatEarlierVersionsStored()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Tarvik.conf"_s);
        {
            QSettings earlier(path, QSettings::IniFormat);
            earlier.setValue(u"node_id"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
            earlier.setValue(u"connect_at_start"_s, true);
            earlier.setValue(u"connection_notices"_s, false);
            earlier.setValue(u"tray_notice_shown"_s, true);
            earlier.setValue(u"minimize_to_tray"_s, false);
            earlier.setValue(u"language"_s, u"en"_s);
            earlier.beginGroup(u"pending_update"_s);
            earlier.setValue(u"version"_s, u"1.2.4"_s);
            earlier.setValue(u"previous_version"_s, u"1.2.3"_s);
            earlier.setValue(u"folder"_s, u"C:/Temp/tarvik-update-x"_s);
            earlier.setValue(u"agent_running"_s, true);
            earlier.endGroup();
            earlier.sync();
            QCOMPARE(earlier.status(), QSettings::NoError);
        }

        Settings settings(path);
        settings.setConnectionNotices(true);

        Settings reread(path);
        QCOMPARE(reread.nodeId(), u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
        QVERIFY(reread.connectAtStart());
        QVERIFY(reread.connectionNotices());
        QVERIFY(reread.trayNoticeShown());
        QVERIFY(!reread.minimizeToTray());
        QCOMPARE(reread.language(), u"en"_s);
        const std::optional<PendingUpdate> pending = reread.takePendingUpdate();
        QVERIFY(pending);
        QCOMPARE(pending->version, u"1.2.4"_s);
        QCOMPARE(pending->previousVersion, u"1.2.3"_s);
        QCOMPARE(pending->folder, u"C:/Temp/tarvik-update-x"_s);
        QVERIFY(pending->agentWasRunning);
        // Taken once; the rest of the file stays.
        QVERIFY(!Settings(path).takePendingUpdate());
        QCOMPARE(Settings(path).nodeId(), u"0f8fad5b-d9cb-469f-a165-70867728950e"_s);
        QCOMPARE(Settings(path).language(), u"en"_s);
    }

    // Defaults of a first start, and choices edited by hand into something that is neither yes
    // nor no, which count as never set.
    void choicesFallBackToTheirDefaults_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("connectAtStart");
        QTest::addColumn<bool>("notices");
        QTest::addColumn<bool>("toTray");
        QTest::newRow("nothing stored") << QByteArray() << false << true << true;
        QTest::newRow("words") << "connect_at_start=TRUE \nconnection_notices=false\n"
                                  "minimize_to_tray=False\n"_ba
                               << true << false << false;
        QTest::newRow("digits")
            << "connect_at_start=1\nconnection_notices=0\nminimize_to_tray=0\n"_ba << true << false
            << false;
        QTest::newRow("neither") << "connect_at_start=yes\nconnection_notices=maybe\n"
                                    "minimize_to_tray=\n"_ba
                                 << false << true << true;
    }

    void choicesFallBackToTheirDefaults()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, connectAtStart);
        QFETCH(bool, notices);
        QFETCH(bool, toTray);
        test::TempSettings settings;
        if (!file.isEmpty()) {
            QFile out(settings.path());
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        }
        QCOMPARE(settings.settings.connectAtStart(), connectAtStart);
        QCOMPARE(settings.settings.connectionNotices(), notices);
        QCOMPARE(settings.settings.minimizeToTray(), toTray);
        QCOMPARE(settings.settings.nodeId(), QString());
        QVERIFY(!settings.settings.takePendingUpdate());
    }

    // A file that cannot be written says which setting was lost; one that cannot be read fails
    // the read of the node's identity instead of passing for a first start, which would make
    // the node a new identity.
    void failuresNameTheSetting()
    {
        QTemporaryDir dir;
        {
            QFile blocker(dir.filePath(u"blocked"_s));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        Settings blocked(dir.filePath(u"blocked/settings.ini"_s));
        try {
            blocked.setNodeId(u"n1"_s);
            QFAIL("the write was not refused");
        } catch (const PreferencesError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(u"\"node_id\""_s), e.what());
        }
        QVERIFY_THROWS_EXCEPTION(PreferencesError, blocked.setPendingUpdate({}));

        const QString damagedPath = dir.filePath(u"damaged.ini"_s);
        QFile damaged(damagedPath);
        QVERIFY(damaged.open(QIODevice::WriteOnly) &&
                damaged.write("node_id=n1\nlanguage=en\n[unclosed\n") > 0);
        damaged.close();
        QVERIFY_THROWS_EXCEPTION(PreferencesError, Settings(damagedPath).nodeId());
        // The choices still read: a damaged line at the end loses nothing before it.
        QCOMPARE(Settings(damagedPath).language(), u"en"_s);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
