// The installed program: `cmake --install` into a temporary prefix, then the installed launcher
// started offscreen from a folder that holds a decoy libtarvik, with more decoys on the loader's
// path. The dynamic loader's own trace (LD_DEBUG) shows which file the program tried to open,
// and /proc/<pid>/maps shows what it actually mapped.

#include "platform/single_instance.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kBinDir = QDir::cleanPath(QStringLiteral(TARVIK_TEST_BIN_DIR));
const QString kBuildDir = QDir::cleanPath(kBinDir + u"/.."_s);
const QString kLibraryName = u"libtarvik.so"_s;

// What the library beside the installed program is, for one start.
enum class Beside { Installed, Broken, Missing };

} // namespace

Q_DECLARE_METATYPE(Beside)

class TestInstall final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void layout();
    void loadsOnlyTheLibraryBesideItself_data();
    void loadsOnlyTheLibraryBesideItself();

private:
    QString _appDir() const { return _prefix.path() + u"/lib/tarvik"_s; }
    void _setBeside(Beside state);

    QTemporaryDir _prefix;
    QTemporaryDir _work; // the decoys and a spare copy of the installed library
};

void TestInstall::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the dynamic loader's trace and /proc, which only Linux has");
#endif
    QVERIFY(_prefix.isValid());
    QVERIFY(_work.isValid());
    QVERIFY2(QFileInfo::exists(kBinDir + u"/tarvik"_s), "the build has no tarvik executable");

    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TARVIK_CMAKE_COMMAND),
                  {u"--install"_s, kBuildDir, u"--prefix"_s, _prefix.path()});
    QVERIFY(install.waitForFinished(120'000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());

    QVERIFY(QFile::copy(_appDir() + u'/' + kLibraryName, _work.filePath(u"installed.so"_s)));
    // Decoys are real agent libraries, so loading one would succeed and show in the maps.
    const QString decoySource = kBinDir + u"/libtarvik_scripted.so"_s;
    for (const QString& dir : {u"cwd"_s, u"ld-path"_s, u"path"_s}) {
        QVERIFY(QDir(_work.path()).mkdir(dir));
        QVERIFY(QFile::copy(decoySource, _work.filePath(dir + u'/' + kLibraryName)));
    }
}

void TestInstall::layout()
{
    QStringList files;
    QDirIterator it(_prefix.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(_prefix.path()).relativeFilePath(it.next());
    files.sort();
    // Nothing else: no development console, gallery, test or fixture.
    const QStringList expected{
        u"bin/tarvik"_s,
        u"lib/tarvik/libtarvik.so"_s,
        u"lib/tarvik/tarvik"_s,
        u"share/applications/tarvik.desktop"_s,
        u"share/icons/hicolor/scalable/apps/tarvik.svg"_s,
    };
    QCOMPARE(files, expected);

    QVERIFY(QFileInfo(_prefix.filePath(u"bin/tarvik"_s)).isExecutable());
    QVERIFY(QFileInfo(_appDir() + u"/tarvik"_s).isExecutable());

    QFile desktop(_prefix.filePath(u"share/applications/tarvik.desktop"_s));
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    const QStringList entry = QString::fromUtf8(desktop.readAll()).split(u'\n');
    for (const QString& line : {u"[Desktop Entry]"_s, u"Type=Application"_s, u"Name=Tarvik"_s,
                                u"Exec=tarvik"_s, u"Icon=tarvik"_s, u"Categories=Network;"_s})
        QVERIFY2(entry.contains(line), qPrintable(line));

    // A run path would let the bare-name fallback find libraries of the build tree.
    const QString readelf = QStandardPaths::findExecutable(u"readelf"_s);
    if (readelf.isEmpty())
        QSKIP("readelf is not installed");
    QProcess dynamic;
    dynamic.start(readelf, {u"-d"_s, _appDir() + u"/tarvik"_s});
    QVERIFY(dynamic.waitForFinished(30'000));
    const QByteArray section = dynamic.readAllStandardOutput();
    QVERIFY2(section.contains("(NEEDED)"), section.constData());
    QVERIFY2(!section.contains("(RPATH)") && !section.contains("(RUNPATH)"), section.constData());
}

void TestInstall::_setBeside(Beside state)
{
    const QString beside = _appDir() + u'/' + kLibraryName;
    QFile::remove(beside);
    if (state == Beside::Installed) {
        QVERIFY(QFile::copy(_work.filePath(u"installed.so"_s), beside));
    } else if (state == Beside::Broken) {
        QFile empty(beside);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
}

void TestInstall::loadsOnlyTheLibraryBesideItself_data()
{
    QTest::addColumn<Beside>("beside");
    QTest::addColumn<bool>("decoyOnLoaderPath");
    QTest::addColumn<QString>("expectedAttempt"); // relative to the prefix, or a bare name
    QTest::addColumn<bool>("expectLoaded");

    QTest::newRow("installed") << Beside::Installed << true << u"lib/tarvik/libtarvik.so"_s << true;
    // A broken copy beside the program is the error to show, never a reason to look elsewhere.
    QTest::newRow("broken beside")
        << Beside::Broken << true << u"lib/tarvik/libtarvik.so"_s << false;
    // Without one the system's library folders are searched; the current folder never is.
    QTest::newRow("missing") << Beside::Missing << false << kLibraryName << false;
}

void TestInstall::loadsOnlyTheLibraryBesideItself()
{
    QFETCH(Beside, beside);
    QFETCH(bool, decoyOnLoaderPath);
    QFETCH(QString, expectedAttempt);
    QFETCH(bool, expectLoaded);
    _setBeside(beside);
    if (QTest::currentTestFailed())
        return;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // The program's single-instance channel, in a runtime folder of this test's own: a program
    // that answers there has come through its start-up and runs its event loop.
    const QString runtime = _work.filePath(u"run"_s);
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const auto restoreRuntime =
        qScopeGuard([&previousRuntime] { qputenv("XDG_RUNTIME_DIR", previousRuntime); });
    env.insert(u"LD_DEBUG"_s, u"files,libs"_s);
    env.insert(u"PATH"_s, _work.filePath(u"path"_s) + u':' + env.value(u"PATH"_s));
    if (decoyOnLoaderPath)
        env.insert(u"LD_LIBRARY_PATH"_s, _work.filePath(u"ld-path"_s));
    else
        env.remove(u"LD_LIBRARY_PATH"_s);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(_work.filePath(u"cwd"_s));
    app.start(_prefix.filePath(u"bin/tarvik"_s), {});
    QVERIFY(app.waitForStarted());
    const auto stop = qScopeGuard([&app] {
        app.kill();
        app.waitForFinished();
    });

    // The loader's line for the program's own dlopen of the agent library.
    static const QRegularExpression attemptLine(
        uR"(file=(\S*libtarvik\.so) \[0\];\s+dynamically loaded by)"_s);
    QString trace;
    QString attempted;
    const auto readTrace = [&] {
        trace += QString::fromLocal8Bit(app.readAllStandardError());
        const QRegularExpressionMatch m = attemptLine.match(trace);
        if (m.hasMatch())
            attempted = m.captured(1);
        return !attempted.isEmpty() || app.state() != QProcess::Running;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readTrace(), 30'000);
    QVERIFY2(!attempted.isEmpty(), "the program ended before it opened its library");
    const QString expected =
        expectedAttempt.contains(u'/') ? _prefix.filePath(expectedAttempt) : expectedAttempt;
    QCOMPARE(attempted, expected);

    const QString mapsPath = u"/proc/%1/maps"_s.arg(app.processId());
    const auto maps = [&mapsPath] {
        QFile file(mapsPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    };
    const QString installed = _appDir() + u'/' + kLibraryName;
    if (expectLoaded)
        QTRY_VERIFY_WITH_TIMEOUT(maps().contains(installed), 10'000);

    // A missing or broken library is shown, not a crash: the program comes through its start-up
    // and answers a later launch (this test, asking it to come to the front).
    tarvik::SingleInstance later;
    QVERIFY2(!later.claim(), "the program did not answer on its channel");
    readTrace();
    QCOMPARE(app.state(), QProcess::Running);

    const QString mapped = maps();
    QCOMPARE(mapped.contains(installed), expectLoaded);
    QVERIFY2(!mapped.contains(_work.path()), "a decoy library is mapped");
    QVERIFY2(!mapped.contains(kBuildDir), "a library of the build tree is mapped");
    // Only one attempt, and no search that looked into a decoy's folder or the build tree.
    QCOMPARE(trace.count(attemptLine), 1);
    static const QRegularExpression tried(uR"(trying file=(\S+))"_s);
    for (auto it = tried.globalMatch(trace); it.hasNext();) {
        const QString path = it.next().captured(1);
        if (!path.endsWith(u'/' + kLibraryName))
            continue;
        QVERIFY2(!path.startsWith(_work.filePath(u"cwd"_s)) &&
                     !path.startsWith(_work.filePath(u"path"_s)) && !path.startsWith(kBuildDir),
                 qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
