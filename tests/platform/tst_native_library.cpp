/*
 * Checks that native_library::openInstalled takes a library from the program's folder and from
 * nowhere else. initTestCase plants copies of the scripted agent in a temporary folder, then makes
 * that folder both the current directory and the first entry of PATH for all cases. One copy bears
 * the agent's real name and competes with the installed library; the other has a name found
 * nowhere else. loadedFrom asks the system which file was mapped, so the verdict does not rest on
 * the loader's own word.
 */
#include "platform/app_constants.h"
#include "platform/native_library.h"
#include "support/scripted_agent.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

// The file the loader actually mapped for `handle`.
QString loadedFrom(native_library::Handle handle)
{
#if defined(Q_OS_WIN)
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(static_cast<HMODULE>(handle), path, MAX_PATH * 4);
    return QFileInfo(QString::fromWCharArray(path, static_cast<int>(length))).canonicalFilePath();
#else
    // dladdr works from an address inside the library, not from a handle, so an exported function
    // is looked up first. Without it the result is empty and the comparison fails.
    Dl_info info{};
    void* symbol = native_library::resolve(handle, "GetVersion");
    if (!symbol || ::dladdr(symbol, &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
#endif
}

} // namespace

// A library of the agent's name planted in the current directory or on PATH (a download folder,
// a shared folder) must never be what the program loads.
class TestNativeLibrary final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _decoys;
    QString _originalDir;
    QByteArray _originalPath;
    QString _decoyOnly;

private slots:
    void initTestCase()
    {
        QVERIFY(_decoys.isValid());
        // Made absolute before the current directory changes, which would give a relative path
        // another meaning.
        const QString scripted = QFileInfo(test::scriptedAgentPath()).absoluteFilePath();
        QVERIFY2(QFileInfo::exists(scripted), qPrintable(scripted));
        QVERIFY(QFile::copy(scripted, _decoys.filePath(agentLibraryFileName())));
        // Keeps the platform's suffix, so a refusal cannot be put down to an unusual file name.
        _decoyOnly = u"tarvik-decoy-only."_s + QFileInfo(agentLibraryFileName()).suffix();
        QVERIFY(QFile::copy(scripted, _decoys.filePath(_decoyOnly)));

        _originalDir = QDir::currentPath();
        _originalPath = qgetenv("PATH");
        QVERIFY(QDir::setCurrent(_decoys.path()));
        // The decoy folder goes in front of the old PATH, where a search would meet it first.
        const QByteArray separator = QDir::listSeparator().toLatin1() == ';' ? ";" : ":";
        qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(_decoys.path())) + separator +
                            _originalPath);
    }

    void cleanupTestCase()
    {
        // Restored before the temporary folder is deleted with the test object, so the process
        // does not stay inside it.
        QDir::setCurrent(_originalDir);
        qputenv("PATH", _originalPath);
    }

    void theCopyBesideTheProgramIsLoaded()
    {
        const QString beside =
            QDir(QCoreApplication::applicationDirPath()).filePath(agentLibraryFileName());
        QVERIFY2(QFileInfo::exists(beside), qPrintable(beside));

        const native_library::Opened opened = native_library::openInstalled(agentLibraryFileName());
        QVERIFY2(opened.handle, qPrintable(opened.error));
        // Both sides are canonical, so links in either path do not cause a false mismatch.
        QCOMPARE(loadedFrom(opened.handle), QFileInfo(beside).canonicalFilePath());
        // The stand-in agent, not the scripted decoy, which exports its test controls.
        QVERIFY(!native_library::resolve(opened.handle, "Script_Reset"));
        native_library::close(opened.handle);
    }

    void aLibraryOnlyInTheCurrentDirectoryOrOnPathIsNotFound()
    {
        // Proves that the file is there, so the failure to open it comes from where the look-up
        // searches.
        QVERIFY(QFileInfo::exists(_decoys.filePath(_decoyOnly)));
        const native_library::Opened opened = native_library::openInstalled(_decoyOnly);
        QVERIFY(!opened.handle);
        QVERIFY(!opened.error.isEmpty());
    }

    void pathsAreRefusedForTheInstalledLookUp()
    {
        // Both kinds of separator are refused on every platform, with or without a leading dot.
        for (const QString& name : {u"./x.dll"_s, u"..\\x.dll"_s, u"sub/x.dll"_s}) {
            const native_library::Opened opened = native_library::openInstalled(name);
            QVERIFY2(!opened.handle, qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestNativeLibrary)
#include "tst_native_library.moc"
