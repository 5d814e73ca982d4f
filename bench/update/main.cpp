// Downloads and verifies one release installer the way the program's update does
// (InstallerDownload: streamed to a file in a folder of its own, the signature checked as the
// bytes arrive and over the whole file at the end), then deletes it. bench/update_download times
// this as a whole process against curl and minisign -V on the same file.
//
//   tarvik-bench-update <installer URL> <.minisig file> <public key line> <version>
#include "services/diagnostics.h"
#include "services/installer_download.h"
#include "services/release_signature.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

using namespace tarvik;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fputs("usage: tarvik-bench-update <url> <minisig> <public key line> <version>\n",
                   stderr);
        return 2;
    }
    QFile sigFile(args[2]);
    if (!sigFile.open(QIODevice::ReadOnly))
        return 2;
    const QUrl url(args[1]);
    const ReleaseSignature signature = ReleaseSignature::check(
        sigFile.readAll(), ReleasePublicKey::parse(args[3].toUtf8()), args[4], url.fileName());
    InstallerDownload download(url, url.fileName(), signature);
    int code = 1;
    QObject::connect(&download, &InstallerDownload::finished, &app, [&](const QString&) {
        code = 0;
        QDir(download.folder()).removeRecursively();
        app.quit();
    });
    QObject::connect(
        &download, &InstallerDownload::failed, &app, [&](const std::exception_ptr& failure, bool) {
            std::fprintf(stderr, "%s\n", failureText(failure, {}).toUtf8().constData());
            app.quit();
        });
    download.start();
    app.exec();
    return code;
}
