#include "services/uninstall_cleanup.h"

#include "platform/autostart.h"
#include "services/diagnostics.h"
#include "services/proxy_auth.h"
#include "services/session.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <QUuid>

#include <exception>
#include <memory>

#if defined(Q_OS_WIN)
#include <QDeadlineTimer>
#include <QDir>

#include <windows.h>

#include <tlhelp32.h>
#endif

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

// How long the credential store gets to answer before the switch ends anyway.
constexpr int kLongestRunMs = 30'000;
// How long a copy that answered a quit request gets for its process to end.
constexpr int kLongestCopyEndMs = 10'000;

const QString kUninstallSwitch = u"--uninstall-cleanup"_s;
const QString kUpgradeToPrefix = u"--upgrade-to="_s;
const QString kProductCodePrefix = u"--product-code="_s;
const QString kMarkProduct = u"upgrade/product"_s;
const QString kMarkTime = u"upgrade/time"_s;

QString argumentValue(const QStringList& arguments, const QString& prefix)
{
    for (const QString& argument : arguments) {
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size());
    }
    return {};
}

// The running copy has answered a quit request once it stops listening, a moment before its
// process ends and lets go of the program's files. Waits, at most `ms`, until no other process
// runs this program's own file, so that nothing holds a file the installer is about to replace
// or remove.
void waitForOtherCopiesToEnd(int ms)
{
#if defined(Q_OS_WIN)
    const QDeadlineTimer deadline(ms);
    const QString self = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == ::GetCurrentProcessId())
            continue;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                       entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t path[MAX_PATH * 2] = {};
        DWORD size = DWORD(std::size(path));
        if (::QueryFullProcessImageNameW(process, 0, path, &size) &&
            QString::fromWCharArray(path, int(size)).compare(self, Qt::CaseInsensitive) == 0)
            ::WaitForSingleObject(process, DWORD(deadline.remainingTime()));
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
#else
    Q_UNUSED(ms);
#endif
}

} // namespace

QString installerGuid(QStringView text)
{
    const QUuid uuid = QUuid::fromString(text);
    return uuid.isNull() ? QString() : uuid.toString(QUuid::WithBraces).toUpper();
}

UninstallCleanup::UninstallCleanup(Session& session, Autostart& autostart,
                                   std::function<bool()> quitRunningCopy)
    : _session(session), _autostart(autostart), _quitRunningCopy(std::move(quitRunningCopy))
{
}

QCoro::Task<QStringList> UninstallCleanup::run()
{
    QStringList steps;
    try {
        steps << (_quitRunningCopy() ? u"running copy: none runs"_s
                                     : u"running copy: still runs after the wait"_s);
    } catch (...) {
        steps << u"running copy: "_s + failureText(std::current_exception(), {});
    }

    // A second try: the store may refuse once (busy, locked) and answer the next time.
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr error;
        try {
            co_await _session.clear();
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            steps << u"sign-in: removed"_s;
            break;
        }
        steps << u"sign-in: "_s + failureText(error, _session.tokensHeld());
        if (attempt == 2)
            break;
    }

    // The proxy credentials the user asked to remember, tried twice as well.
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr error;
        int recorded = 0;
        try {
            recorded = co_await ProxyAuth::forgetAllRemembered(_session.preferences());
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            steps << (recorded == 0 ? u"proxy credentials: none remembered"_s
                                    : u"proxy credentials: %1 removed"_s.arg(recorded));
            break;
        }
        steps << u"proxy credentials: "_s + failureText(error, {});
        if (attempt == 2)
            break;
    }

    try {
        _autostart.setEnabled(false);
        steps << u"start at login: removed"_s;
    } catch (...) {
        steps << u"start at login: "_s + failureText(std::current_exception(), {});
    }
    co_return steps;
}

QCoro::Task<QStringList> UninstallCleanup::runUnlessUpgrade(UpgradeMark& mark,
                                                            QString removedProductCode)
{
    if (mark.take(removedProductCode))
        co_return QStringList{u"an upgrade removes this version: everything stays"_s};
    co_return co_await run();
}

UpgradeMark::UpgradeMark(QSettings& store) : _store(store) {}

void UpgradeMark::set(const QString& newProductCode, const QDateTime& now)
{
    _store.setValue(kMarkProduct, installerGuid(newProductCode));
    _store.setValue(kMarkTime, now.toSecsSinceEpoch());
    _store.sync();
}

bool UpgradeMark::take(const QString& removedProductCode, const QDateTime& now)
{
    const QString product = installerGuid(_store.value(kMarkProduct).toString());
    bool ok = false;
    const qint64 setAt = _store.value(kMarkTime).toLongLong(&ok);
    _store.remove(kMarkProduct);
    _store.remove(kMarkTime);
    _store.sync();
    const qint64 age = now.toSecsSinceEpoch() - setAt;
    return ok && !product.isEmpty() && product != installerGuid(removedProductCode) && age >= 0 &&
           age <= kFreshSeconds;
}

int runInstallerSwitch(const QStringList& arguments, std::function<bool()> quitRunningCopy)
{
    // Shared with the clean-up's coroutine, which may outlive this function.
    auto installerStore = std::make_shared<QSettings>(u"Tarvik"_s, u"Installer"_s);
    const QString upgradeTo = installerGuid(argumentValue(arguments, kUpgradeToPrefix));
    if (!upgradeTo.isEmpty()) {
        // The new package asked the running copy to quit just before; its files are replaced
        // next.
        waitForOtherCopiesToEnd(kLongestCopyEndMs);
        UpgradeMark(*installerStore).set(upgradeTo);
        return 0;
    }
    if (!arguments.contains(kUninstallSwitch))
        return 0;

    // Shared with the coroutine, which may outlive this function when the store never answers.
    struct State {
        QEventLoop loop;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    // The sign-in goes the way a log-out does, through the session that owns it.
    std::shared_ptr<Preferences> store = Session::openSystemStore();
    auto session = std::shared_ptr<Session>(new Session(*store), [store](Session* s) { delete s; });
    auto cleanup = std::make_shared<UninstallCleanup>(
        *session, Autostart::system(), [quit = std::move(quitRunningCopy)] {
            const bool ended = quit();
            waitForOtherCopiesToEnd(kLongestCopyEndMs);
            return ended;
        });
    auto drive = [](std::shared_ptr<State> state, [[maybe_unused]] std::shared_ptr<Session> session,
                    std::shared_ptr<UninstallCleanup> cleanup,
                    std::shared_ptr<QSettings> installerStore,
                    QString removedProductCode) -> QCoro::Task<> {
        UpgradeMark mark(*installerStore);
        const QStringList steps = co_await cleanup->runUnlessUpgrade(mark, removedProductCode);
        for (const QString& step : steps)
            qInfo("uninstall clean-up: %s", qUtf8Printable(step));
        state->done = true;
        state->loop.quit();
    };
    auto task = drive(state, session, cleanup, installerStore,
                      argumentValue(arguments, kProductCodePrefix));
    if (!state->done) {
        QTimer::singleShot(kLongestRunMs, &state->loop, &QEventLoop::quit);
        state->loop.exec();
    }
    if (!state->done)
        qWarning("uninstall clean-up: the credential store did not answer in time");
    return 0;
}

} // namespace tarvik
