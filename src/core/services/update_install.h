#pragma once

#include "services/settings.h"

#include <QCoreApplication>
#include <QString>

// Hands a verified update to the Windows installer and picks up its outcome at the next start.
//
// The program cannot replace its own files while it runs. So, once the installer has been
// downloaded and verified, it records a pending update in the plain settings, copies the small
// tarvik-update.exe from its folder into the download folder, starts that copy and quits. The
// copy waits for the program to end, runs msiexec with a basic interface, and then starts
// tarvik.exe again, whatever the installer's outcome: the new version, or the old one when the
// installer refused or failed. That start finds the record, reports the outcome (the version it
// is, compared with the one recorded), deletes the download folder and puts the agent back in
// the running state it had.
namespace tarvik {

class UpdateInstall final {
    Q_DECLARE_TR_FUNCTIONS(tarvik::UpdateInstall)

public:
    UpdateInstall() = delete;

    // The per-user folder the installer puts the program in: %LOCALAPPDATA%\Programs\Tarvik.
    static QString installFolder();
    // Whether this copy runs from that folder, i.e. is the one the installer put in place (a
    // portable copy unpacked from the zip is updated by hand). False outside Windows.
    static bool isInstalledCopy();

    // Records `pending` in `settings`, copies the helper into pending.folder and starts it for
    // `installer`; the caller quits the program right after. Throws Error (nothing recorded)
    // when the helper cannot be copied or started.
    static void startInstaller(const QString& installer, const PendingUpdate& pending,
                               Settings& settings);

    // Deletes a download folder, but only one this program makes (tarvik-update-* under the
    // temporary folder): the path comes from the settings, which are not to be trusted with
    // deleting anything else. Returns whether it is gone.
    static bool removeDownload(const QString& folder, const QString& tempRoot = {});

    static inline const QString kHelperFileName = QStringLiteral("tarvik-update.exe");
};

} // namespace tarvik
