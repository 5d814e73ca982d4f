#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QSettings;

namespace tarvik {

class Autostart;
class Session;
class UpgradeMark;

// What removing the program from this computer takes with it: the stored sign-in (the node token
// and the session cookies in the credential store: a token left behind once the program is gone
// is a secret nobody would ever clear), the proxy credentials the user asked to remember (in the
// same store, for the same reason) and the start-at-login entry. The plain settings (node
// identity, the user's choices) stay, so a later installation is the same node.
class UninstallCleanup final {
public:
    // quitRunningCopy: asks a running copy of the program to end and waits a bounded time;
    // true when none runs any more. It goes first: a copy still running would write the
    // sign-in back. The proxy credentials are those in the session's store.
    UninstallCleanup(Session& session, Autostart& autostart, std::function<bool()> quitRunningCopy);

    // Every step is tried, whatever an earlier one met; nothing is thrown. Each step's outcome
    // is returned as a line, in order, for the log.
    QCoro::Task<QStringList> run();
    // The removal of the installed product `removedProductCode` (may be empty): run(), unless
    // `mark` says that an upgrade removes this version, which keeps everything.
    QCoro::Task<QStringList> runUnlessUpgrade(UpgradeMark& mark, QString removedProductCode);

private:
    Session& _session;
    Autostart& _autostart;
    std::function<bool()> _quitRunningCopy;
};

// An upgrade removes the old version before it installs the new one, and the old version's
// removal must then keep the sign-in. Windows' installer says so to the removal
// (UPGRADINGPRODUCTCODE); not every installer does, so the new package also leaves this mark,
// naming itself, just before the old version goes, and the removal reads it.
class UpgradeMark final {
public:
    // A mark older than this is left over from an upgrade that never got as far as the removal.
    static constexpr qint64 kFreshSeconds = 600;

    explicit UpgradeMark(QSettings& store);

    void set(const QString& newProductCode, const QDateTime& now = QDateTime::currentDateTimeUtc());
    // Whether a fresh mark names a product other than the one being removed. The mark is used
    // up either way, so a stale or spent one never spares a later removal.
    bool take(const QString& removedProductCode,
              const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    QSettings& _store;
};

// A GUID in the installer's spelling ({...}, capitals), or empty when `text` is not one.
QString installerGuid(QStringView text);

// Runs the installer's switch: no window, and 0 whatever happened (an uninstall must never fail
// because its clean-up did). Needs a QCoreApplication; runs its event loop until the steps end,
// at most for a bounded time.
//   --upgrade-to={B}                       leaves the mark for B
//   --uninstall-cleanup [--product-code={A}]   cleans up, unless a fresh mark names another
//                                          product than A
int runInstallerSwitch(const QStringList& arguments, std::function<bool()> quitRunningCopy);

} // namespace tarvik
