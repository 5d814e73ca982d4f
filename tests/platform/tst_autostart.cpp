// The start-at-login entry as the desktop reads it: on Linux the XDG autostart file under a
// throw-away XDG_CONFIG_HOME, on Windows the Run value under HKEY_CURRENT_USER, read back with a
// reader of its own rather than through the code under test.

#include "platform/autostart.h"
#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

using namespace Qt::StringLiterals;
using namespace tarvik;

// The two registry cases keep their names on other platforms and skip there, so a run shows them
// as skipped instead of leaving them out.
class TestAutostart final : public QObject {
    Q_OBJECT

private slots:
#if defined(Q_OS_WIN)
    void registryValueWrittenReadAndRemoved()
    {
        // A key of the test's own: the real Run key of whoever runs the suite stays untouched.
        const QString subKey = u"Software\\TarvikTests\\Run"_s;
        // Blanks and non-ASCII letters in the path show that the value is quoted and stored as
        // Unicode.
        const QString program = u"C:\\Program Files\\Tärvik 测试\\tarvik.exe"_s;
        RegistryAutostart entry(program, subKey, u"Tarvik"_s);
        // Clears a value that an interrupted run may have left, so the check below starts from a
        // known state.
        entry.setEnabled(false);
        QVERIFY(!entry.isEnabled());

        entry.setEnabled(true);
        QVERIFY(entry.isEnabled());
        // The quotes are needed because of the blank in "Program Files"; without them the path
        // could be read as ending at C:\Program.
        const QString expected = u"\"C:\\Program Files\\Tärvik 测试\\tarvik.exe\" --minimized"_s;
        QCOMPARE(entry.storedValue(), expected);
        // A second reader, independent of storedValue, so an error shared by writing and reading
        // in the class would still show.
        QSettings registry(u"HKEY_CURRENT_USER\\"_s + subKey, QSettings::NativeFormat);
        QCOMPARE(registry.value(u"Tarvik"_s).toString(), expected);

        // Turning it on again replaces the value rather than adding one.
        entry.setEnabled(true);
        QCOMPARE(registry.childKeys(), QStringList{u"Tarvik"_s});

        entry.setEnabled(false);
        QVERIFY(!entry.isEnabled());
        // QSettings may hold what it read earlier; syncing makes it take in the removal done by
        // the entry.
        registry.sync();
        QVERIFY(!registry.contains(u"Tarvik"_s));
        // Removing what is not there is no failure.
        entry.setEnabled(false);
        // Takes away the whole TarvikTests key, since removing the value alone leaves the keys
        // above it.
        QSettings(u"HKEY_CURRENT_USER\\Software"_s, QSettings::NativeFormat)
            .remove(u"TarvikTests"_s);
    }

    // Windows' own list of start-up programs can switch the entry off (its mark's first byte
    // odd); a Run value that starts another copy of the program is off too. Turning the switch
    // on writes this copy's value and clears the mark; off removes both.
    void startupListAndOtherCopies_data()
    {
        // Null and empty differ here: a null string means that no Run value is written at all.
        QTest::addColumn<QString>("run");     // the Run value; null: none
        QTest::addColumn<QByteArray>("mark"); // Windows' mark; empty: none
        QTest::addColumn<bool>("on");
        const QString ours = u"\"C:\\Program Files\\Tärvik\\tarvik.exe\" --minimized"_s;
        // Only the first byte counts for the switch: 0x03 & 1 = 1, so the entry is off.
        const QByteArray off = QByteArray::fromHex("03000000a0b1c2d3e4f5a601");
        QTest::newRow("nothing") << QString() << QByteArray() << false;
        QTest::newRow("this copy") << ours << QByteArray() << true;
        // The comparison must ignore letter case beyond ASCII as well, Ä against ä, and treat both
        // kinds of slash alike.
        QTest::newRow("this copy, other letter case and slashes")
            << u"\"c:/program files/TÄRVIK/Tarvik.EXE\" --minimized"_s << QByteArray() << true;
        // Without quotes the blank in the folder name is ambiguous: cutting at the first one would
        // leave C:\Program and miss this copy.
        QTest::newRow("this copy, unquoted")
            << u"C:\\Program Files\\Tärvik\\tarvik.exe --minimized"_s << QByteArray() << true;
        // 0x02 & 1 = 0: an even first byte leaves the entry on.
        QTest::newRow("allowed (02)")
            << ours << QByteArray::fromHex("020000000000000000000000") << true;
        QTest::newRow("allowed (06)")
            << ours << QByteArray::fromHex("060000000000000000000000") << true;
        QTest::newRow("switched off (03)") << ours << off << false;
        QTest::newRow("switched off (07)")
            << ours << QByteArray::fromHex("07000000a0b1c2d3e4f5a601") << false;
        QTest::newRow("another copy")
            << u"\"C:\\Old\\Tarvik\\tarvik.exe\" --minimized"_s << QByteArray() << false;
        // A plain test for a common start would accept this one, because tarvik.exe.old begins
        // with tarvik.exe.
        QTest::newRow("another copy, same start of the path")
            << u"\"C:\\Program Files\\Tärvik\\tarvik.exe.old\" --minimized"_s << QByteArray()
            << false;
        QTest::newRow("another copy, switched off")
            << u"\"C:\\Old\\tarvik.exe\" --minimized"_s << off << false;
        // An allowing mark starts nothing by itself; without a Run value the entry is off.
        QTest::newRow("a mark alone")
            << QString() << QByteArray::fromHex("020000000000000000000000") << false;
    }

    void startupListAndOtherCopies()
    {
        QFETCH(QString, run);
        QFETCH(QByteArray, mark);
        QFETCH(bool, on);
        const QString runKey = u"Software\\TarvikTests\\Run"_s;
        const QString approvedKey = u"Software\\TarvikTests\\StartupApproved\\Run"_s;
        const auto clear = [] {
            QSettings(u"HKEY_CURRENT_USER\\Software"_s, QSettings::NativeFormat)
                .remove(u"TarvikTests"_s);
        };
        // Once now, for leftovers of an interrupted run, and once through the guard, which also
        // runs when a failed check returns early.
        clear();
        const auto cleanUp = qScopeGuard(clear);
        // wchar_t has 16 bits on Windows, so the cast keeps the text intact. The pointer is good
        // only as long as the string lives, which holds for the two key names kept in this
        // function.
        const auto wide = [](const QString& text) {
            return reinterpret_cast<const wchar_t*>(text.utf16());
        };
        // Written through the Windows API and not by the class under test. The size is in bytes
        // and includes the closing null: this copy's value of 48 characters takes (48 + 1) * 2 =
        // 98. The call also creates a missing key.
        if (!run.isNull())
            QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, wide(runKey), L"Tarvik", REG_SZ,
                                     run.utf16(), DWORD((run.size() + 1) * sizeof(wchar_t))),
                     LSTATUS(ERROR_SUCCESS));
        if (!mark.isEmpty())
            QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, wide(approvedKey), L"Tarvik", REG_BINARY,
                                     mark.constData(), DWORD(mark.size())),
                     LSTATUS(ERROR_SUCCESS));
        // The mark as Windows' list reads it; empty when there is none.
        const auto storedMark = [&] {
            // Room enough for the 12-byte marks of the rows. The size goes in as the capacity and
            // comes out as the length read; any failure, a missing value included, gives an empty
            // array.
            BYTE buffer[64];
            DWORD size = sizeof(buffer);
            return RegGetValueW(HKEY_CURRENT_USER, wide(approvedKey), L"Tarvik", RRF_RT_REG_BINARY,
                                nullptr, buffer, &size) == ERROR_SUCCESS
                       ? QByteArray(reinterpret_cast<const char*>(buffer), int(size))
                       : QByteArray();
        };

        RegistryAutostart entry(u"C:\\Program Files\\Tärvik\\tarvik.exe"_s, runKey, u"Tarvik"_s,
                                approvedKey);
        QCOMPARE(entry.isEnabled(), on);

        // Run in every row, also where the entry is on already: the value of another copy must be
        // replaced and a mark that switches off must lose its effect.
        entry.setEnabled(true);
        QVERIFY(entry.isEnabled());
        QSettings registry(u"HKEY_CURRENT_USER\\"_s + runKey, QSettings::NativeFormat);
        QCOMPARE(registry.value(u"Tarvik"_s).toString(),
                 u"\"C:\\Program Files\\Tärvik\\tarvik.exe\" --minimized"_s);
        const QByteArray after = storedMark();
        // Either outcome will do, no mark or one with an even first byte. The test for empty comes
        // first because after[0] needs at least one byte.
        QVERIFY2(after.isEmpty() || (after[0] & 1) == 0, after.toHex().constData());

        entry.setEnabled(false);
        QVERIFY(!entry.isEnabled());
        registry.sync();
        QVERIFY(!registry.contains(u"Tarvik"_s));
        // Off has to remove the mark along with the value, so that nothing stale decides the next
        // time the entry is written.
        QVERIFY(storedMark().isEmpty());
    }

    // The cases above pass keys of their own, so a wrong default would not show in them.
    void realRunKeyIsTheDefault()
    {
        QCOMPARE(QString::fromUtf16(RegistryAutostart::kRunKey),
                 u"Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s);
        QCOMPARE(QString::fromUtf16(RegistryAutostart::kApprovedKey),
                 u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run"_s);
        // Forward slashes, as Qt writes paths, have to become backslashes in the command.
        QCOMPARE(RegistryAutostart::commandLine(u"C:/Apps/tarvik.exe"_s),
                 u"\"C:\\Apps\\tarvik.exe\" --minimized"_s);
    }
#else
    void registryValueWrittenReadAndRemoved()
    {
        QSKIP("the Run value lives in the Windows registry; this runs in the Windows suite "
              "under Wine");
    }

    void startupListAndOtherCopies()
    {
        QSKIP("Windows' list of start-up programs lives in the Windows registry; this runs in "
              "the Windows suite under Wine");
    }

    void desktopFileWrittenAndRemoved()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // The folder does not exist yet and has a blank in its name, so turning the entry on must
        // create the path first.
        const QString configHome = home.filePath(u"config home"_s);
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
        // Declared right after the change, so the variable is put back even when a check below
        // returns early.
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", previous); });

        const QString program = u"/opt/My Apps/Tärvik 测试/bin/tarvik"_s;
        XdgAutostart entry(program);
        const QString path = configHome + u"/autostart/tarvik.desktop"_s;
        QCOMPARE(entry.filePath(), path);
        QVERIFY(!entry.isEnabled());

        entry.setEnabled(true);
        QVERIFY(entry.isEnabled());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared as a whole, so an added, missing or reordered line fails too. The program path
        // is quoted and the option stands outside the quotes.
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 u"[Desktop Entry]\n"
                 u"Type=Application\n"
                 u"Name=Tarvik\n"
                 u"Comment=Start Tarvik in the background at login\n"
                 u"Exec=\"/opt/My Apps/Tärvik 测试/bin/tarvik\" --minimized\n"
                 u"Icon=tarvik\n"
                 u"Terminal=false\n"
                 u"X-GNOME-Autostart-enabled=true\n"_s);
        file.close();
        // Only the entry itself is left behind: no temporary file of the atomic write.
        QCOMPARE(QDir(configHome + u"/autostart"_s).entryList(QDir::Files | QDir::Hidden),
                 QStringList{u"tarvik.desktop"_s});

        entry.setEnabled(false);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!entry.isEnabled());
        // Removing a missing entry must not throw; an exception here would fail the case.
        entry.setEnabled(false);
    }

    // A relative XDG_CONFIG_HOME is invalid; ~/.config takes its place.
    void relativeConfigHomeIsIgnored()
    {
        // Kept for the guard below, so that later cases do not see the relative path.
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", "relative/config");
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", previous); });
        QCOMPARE(XdgAutostart(u"/bin/true"_s).filePath(),
                 QDir::homePath() + u"/.config/autostart/tarvik.desktop"_s);
    }

    void execArgumentQuoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("inFile");
        QTest::newRow("plain") << u"/usr/bin/tarvik"_s << u"\"/usr/bin/tarvik\""_s;
        QTest::newRow("blanks, non-ASCII") << u"/a b/Tärvik 测试"_s << u"\"/a b/Tärvik 测试\""_s;
        // Two layers of escaping apply: the quoted argument turns a double quote into \" and the
        // string value of the file then doubles that backslash. So /a"b is stored as "/a\\"b".
        QTest::newRow("double quote") << u"/a\"b"_s << u"\"/a\\\\\"b\""_s;
        // The same two layers: one backslash becomes two for the argument and four in the file.
        QTest::newRow("backslash") << u"/a\\b"_s << u"\"/a\\\\\\\\b\""_s;
        // Dollar and backtick each get one backslash for the argument, doubled for the file, so $x
        // is stored as \\$x.
        QTest::newRow("dollar, backtick") << u"/$x/`y`"_s << u"\"/\\\\$x/\\\\`y\\\\`\""_s;
        // A single percent sign would begin a field code in an Exec line, so it is doubled; this
        // is no backslash escape.
        QTest::newRow("percent") << u"/100%/x"_s << u"\"/100%%/x\""_s;
        // These need no escape of their own, since the surrounding quotes already make them plain
        // text.
        QTest::newRow("shell characters") << u"/a;b&c|d'e"_s << u"\"/a;b&c|d'e\""_s;
    }

    void execArgumentQuoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, inFile);
        QCOMPARE(XdgAutostart::quoteExecArgument(argument), inFile);
    }

    // Made so that even root cannot get through: the configuration folder is a file, or the
    // entry's name is taken by a folder with something in it.
    void unwritableEntryFailsWithItsReason_data()
    {
        QTest::addColumn<bool>("enable");
        QTest::newRow("write") << true;
        QTest::newRow("remove") << false;
    }

    void unwritableEntryFailsWithItsReason()
    {
        QFETCH(bool, enable);
        QTemporaryDir home;
        QString configHome = home.path();
        if (enable) {
            // An ordinary file sits where the configuration folder should be, so no autostart
            // folder can be created beneath it, whatever the permissions.
            configHome = home.filePath(u"not-a-folder"_s);
            QFile blocker(configHome);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            // A folder with content takes the name of the entry; it can be removed neither as a
            // file nor as an empty folder.
            QVERIFY(QDir().mkpath(home.filePath(u"autostart/tarvik.desktop/inside"_s)));
        }
        XdgAutostart entry(u"/usr/bin/tarvik"_s, configHome);
        // Caught by hand instead of with the exception macro, because the text is examined too: it
        // must name the folder of the entry.
        try {
            entry.setEnabled(enable);
            // Reached only when nothing was thrown. QFAIL records the failure and returns, so the
            // handler below does not swallow it.
            QFAIL("no error");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(QFileInfo(entry.filePath()).path()), qPrintable(e.text()));
        }
        // Holds for both rows: in the second, a folder bearing the name of the entry must not
        // count as an entry.
        QVERIFY(!entry.isEnabled());
    }

    void controlCharactersAreRefused()
    {
        QTemporaryDir home;
        // The line break would split the Exec line and leave "b/tarvik" as a line of its own in
        // the file.
        XdgAutostart entry(u"/opt/a\nb/tarvik"_s, home.path());
        QVERIFY_THROWS_EXCEPTION(Error, entry.setEnabled(true));
        // The refusal has to come before the write, so not even a partial file appears.
        QVERIFY(!QFile::exists(entry.filePath()));
    }
#endif
};

// Nothing here shows a window, so the cases run without a graphical session.
QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
