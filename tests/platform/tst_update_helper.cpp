// The update helper's steps (tarvik-update.exe, which installs an update once the program has
// quit) with the system calls recorded: whatever fails once the arguments name the program,
// the program is started again, so that the user is never left without it.

#include "update_steps.h"

#include <QString>
#include <QStringList>
#include <QTest>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Built by position in the test, as {systemFolder, installerResult, programResult, {}}, so the
// fields must keep this order: the two results have the same type, and a swap would still compile.
struct FakeSystem {
    QString systemFolder; // null: the system cannot tell it
    long installerResult = 0;
    long programResult = 0;
    QStringList calls;

    static FakeSystem& of(void* context) { return *static_cast<FakeSystem*>(context); }

    // The returned table holds this object's address as its context, so the object has to stay
    // alive and in place for as long as the table is used.
    tarvik_update_system system() // what tarvik_update() is given to call
    {
        return {
            this,
            [](void* context, unsigned long pid) { of(context).calls << u"wait %1"_s.arg(pid); },
            [](void* context, wchar_t* folder, size_t capacity) {
                const QString& given = of(context).systemFolder;
                // The comparison is >= because the terminating zero needs a place too: the 19
                // characters of kSystem need a capacity of at least 20. A null folder fails in the
                // same way.
                if (given.isNull() || size_t(given.size()) >= capacity)
                    return 0;
                // toWCharArray() writes no terminator but returns how many characters it wrote,
                // which is the index where the zero belongs.
                folder[given.toWCharArray(folder)] = 0;
                return 1;
            },
            [](void* context, const wchar_t* program, wchar_t* line, const wchar_t* folder,
               int wait) {
                FakeSystem& self = of(context);
                const QString name = QString::fromWCharArray(program);
                // Recorded before the result is picked, so a program that cannot be started leaves
                // its entry as well. One arg() call fills in all four texts, so a percent sign
                // inside a path is not taken for a placeholder.
                self.calls << u"run %1 | %2 | %3 | %4"_s.arg(
                    name, QString::fromWCharArray(line),
                    folder ? QString::fromWCharArray(folder) : u"-"_s,
                    wait ? u"wait"_s : u"no wait"_s);
                return name.endsWith(u"msiexec.exe"_s) ? self.installerResult : self.programResult;
            }};
    }
};

const QString kSystem = u"C:\\Windows\\System32"_s;
const QString kInstaller = u"C:\\Temp\\tarvik-update-1\\tarvik-windows-amd64.msi"_s;
const QString kProgram = u"C:\\Programs\\Tarvik\\tarvik.exe"_s;
const QString kInstallerRun =
    uR"(run C:\Windows\System32\msiexec.exe | "C:\Windows\System32\msiexec.exe" /i "%1" /qb | - | wait)"_s;
// The program runs in its own folder, the path up to the last backslash, and the helper does not
// wait for it.
const QString kProgramRun =
    uR"(run C:\Programs\Tarvik\tarvik.exe | "C:\Programs\Tarvik\tarvik.exe" | C:\Programs\Tarvik | no wait)"_s;

} // namespace

class TestUpdateHelper final : public QObject {
    Q_OBJECT

private slots:
    void startsTheProgramAgainWhateverHappened_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after the helper's own name
        QTest::addColumn<QString>("systemFolder");
        QTest::addColumn<long>("installerResult"); // -1: msiexec cannot be started
        QTest::addColumn<long>("programResult");   // -1: the program cannot be started
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("exitCode");

        const QStringList handOver{u"4242"_s, kInstaller, kProgram};
        // Three characters longer than TARVIK_UPDATE_MAX_LINE even before msiexec's path and the
        // switches are added, so it is too long whatever the limit is.
        const QString longInstaller = u"C:\\"_s + QString(TARVIK_UPDATE_MAX_LINE, u'x');
        QTest::newRow("installed")
            << handOver << kSystem << 0L << 0L
            << QStringList{u"wait 4242"_s, kInstallerRun.arg(kInstaller), kProgramRun} << 0;
        // The installer's own exit code, 1603 here, comes out as the helper's; the program is
        // started all the same.
        QTest::newRow("installer refused")
            << handOver << kSystem << 1603L << 0L
            << QStringList{u"wait 4242"_s, kInstallerRun.arg(kInstaller), kProgramRun} << 1603;
        QTest::newRow("installer cannot be started")
            << handOver << kSystem << -1L << 0L
            << QStringList{u"wait 4242"_s, kInstallerRun.arg(kInstaller), kProgramRun}
            << int(TARVIK_UPDATE_INSTALLER_NOT_STARTED);
        QTest::newRow("no system folder")
            << handOver << QString() << 0L << 0L << QStringList{u"wait 4242"_s, kProgramRun}
            << int(TARVIK_UPDATE_NO_SYSTEM_FOLDER);
        QTest::newRow("installer path too long for a command line")
            << QStringList{u"4242"_s, longInstaller, kProgram} << kSystem << 0L << 0L
            << QStringList{u"wait 4242"_s, kProgramRun} << int(TARVIK_UPDATE_LINE_TOO_LONG);
        // The quote would end the quoted path early and turn the rest into switches, here /qn. The
        // installer is skipped but the program still starts, unlike when the quote is in the
        // program's path.
        QTest::newRow("installer path with a quote")
            << QStringList{u"4242"_s, u"C:\\a\" /qn \"b.msi"_s, kProgram} << kSystem << 0L << 0L
            << QStringList{u"wait 4242"_s, kProgramRun} << int(TARVIK_UPDATE_BAD_ARGUMENTS);
        QTest::newRow("installed, program cannot be started")
            << handOver << kSystem << 0L << -1L
            << QStringList{u"wait 4242"_s, kInstallerRun.arg(kInstaller), kProgramRun}
            << int(TARVIK_UPDATE_PROGRAM_NOT_STARTED);
        // Without a backslash there is no folder to take from the path, so a null one is passed
        // and recorded as a dash.
        QTest::newRow("program path without a folder")
            << QStringList{u"4242"_s, kInstaller, u"tarvik.exe"_s} << kSystem << 0L << 0L
            << QStringList{u"wait 4242"_s, kInstallerRun.arg(kInstaller),
                           u"run tarvik.exe | \"tarvik.exe\" | - | no wait"_s}
            << 0;
        // Not the program's hand-over: no program to start, so nothing runs at all.
        QTest::newRow("no program named")
            << QStringList{u"4242"_s, kInstaller} << kSystem << 0L << 0L << QStringList()
            << int(TARVIK_UPDATE_BAD_ARGUMENTS);
        QTest::newRow("one argument too many")
            << QStringList{u"4242"_s, kInstaller, kProgram, u"x"_s} << kSystem << 0L << 0L
            << QStringList() << int(TARVIK_UPDATE_BAD_ARGUMENTS);
        QTest::newRow("program path with a quote")
            << QStringList{u"4242"_s, kInstaller, u"C:\\a\" \"b.exe"_s} << kSystem << 0L << 0L
            << QStringList() << int(TARVIK_UPDATE_BAD_ARGUMENTS);
        // An empty path counts as no program named: not even the wait is recorded.
        QTest::newRow("empty program path")
            << QStringList{u"4242"_s, kInstaller, QString()} << kSystem << 0L << 0L << QStringList()
            << int(TARVIK_UPDATE_BAD_ARGUMENTS);
    }

    void startsTheProgramAgainWhateverHappened()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, systemFolder);
        QFETCH(long, installerResult);
        QFETCH(long, programResult);
        QFETCH(QStringList, calls);
        QFETCH(int, exitCode);

        std::vector<std::wstring> strings{L"tarvik-update.exe"};
        // All strings are added before the first pointer is taken: a later push_back could move
        // the strings and leave argv pointing at freed characters.
        for (const QString& argument : arguments)
            strings.push_back(argument.toStdWString());
        std::vector<wchar_t*> argv;
        for (std::wstring& s : strings)
            argv.push_back(s.data());
        FakeSystem fake{systemFolder, installerResult, programResult, {}};
        const tarvik_update_system system = fake.system();

        QCOMPARE(tarvik_update(int(argv.size()), argv.data(), &system), exitCode);
        QCOMPARE(fake.calls, calls);
    }
};

QTEST_GUILESS_MAIN(TestUpdateHelper)
#include "tst_update_helper.moc"
