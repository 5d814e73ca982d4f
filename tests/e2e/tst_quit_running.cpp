// The program's --quit-running switch, as an installer uses it: the built program as its own
// process, asked to end by a second run of the program with the switch.

#include "platform/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

#if defined(Q_OS_WIN)
const QString kProgram = QStringLiteral(TARVIK_TEST_BIN_DIR) + u"/tarvik.exe"_s;
#else
const QString kProgram = QStringLiteral(TARVIK_TEST_BIN_DIR) + u"/tarvik"_s;
#endif

} // namespace

class TestQuitRunning final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _runtime;
    QProcessEnvironment _env = QProcessEnvironment::systemEnvironment();

    // Runs the program with --quit-running to its end; its exit code, or -1 when it did not end.
    int quitRunning()
    {
        QProcess quit;
        quit.setProcessEnvironment(_env);
        quit.setProcessChannelMode(QProcess::ForwardedChannels);
        quit.start(kProgram, {u"--quit-running"_s});
        if (!quit.waitForFinished(30'000)) {
            quit.kill();
            quit.waitForFinished();
            return -1;
        }
        return quit.exitStatus() == QProcess::NormalExit ? quit.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(kProgram), "the build has no tarvik executable");
        // The copies of this test meet in a runtime folder of their own, away from any other
        // test's program.
        QVERIFY(_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(_runtime.path()));
        _env.insert(u"XDG_RUNTIME_DIR"_s, _runtime.path());
        _env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    }

    void endsTheRunningCopy()
    {
        // Nothing runs: the switch ends at once, successfully, and starts nothing.
        QCOMPARE(quitRunning(), 0);

        QProcess first;
        first.setProcessEnvironment(_env);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(kProgram, {});
        QVERIFY(first.waitForStarted());
        const auto stop = qScopeGuard([&first] {
            if (first.state() != QProcess::NotRunning) {
                first.kill();
                first.waitForFinished();
            }
        });
        // It listens on its channel once it is the running copy.
        const QString channel = tarvik::SingleInstance().serverName();
        const auto listening = [&channel] {
            QLocalSocket probe;
            probe.connectToServer(channel);
            return probe.waitForConnected(1000);
        };
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 30'000);

        QCOMPARE(quitRunning(), 0);
        QVERIFY2(first.waitForFinished(10'000), "the running copy did not end");
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestQuitRunning)
#include "tst_quit_running.moc"
