#include "tarvik_app.h"

#include "pages/error_page.h"
#include "pages/home_page.h"
#include "pages/login_page.h"
#include "pages/proxy_credentials_dialog.h"
#include "platform/app_constants.h"
#include "platform/autostart.h"
#include "platform/errors.h"
#include "services/agent_service.h"
#include "services/diagnostics.h"
#include "services/proxy_auth.h"
#include "services/update_install.h"
#include "ui/language.h"
#include "ui/page_stack.h"
#include "ui/spinner.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

QWidget* spinnerPage()
{
    auto* page = new QWidget;
    page->setObjectName(u"spinnerPage"_s);
    auto* layout = new QVBoxLayout(page);
    auto* spinner = new ui::Spinner(32, page);
    spinner->setObjectName(u"spinner"_s);
    spinner->setStrokeWidth(3);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    return page;
}

} // namespace

TarvikApp::TarvikApp(Dependencies dependencies, QWidget* parent)
    : QWidget(parent), _deps(std::move(dependencies)),
      _ownPrefs(_deps.preferences ? nullptr : Session::openSystemStore()),
      _ownSettings(_deps.settings ? nullptr : std::make_unique<Settings>()),
      _prefs(_deps.preferences ? *_deps.preferences : *_ownPrefs),
      _settings(_deps.settings ? *_deps.settings : *_ownSettings),
      _autostart(_deps.autostart ? *_deps.autostart : Autostart::system()), _session(_prefs),
      _apiService(_session, _deps.network), _stack(new ui::PageStack(this))
{
    ui::Theme::instance();
    setObjectName(u"tarvikApp"_s);
    setWindowTitle(u"Tarvik"_s);
    setMinimumSize(kMinimumSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);
    _toasts = new ui::ToastHost(this, _deps.toastHideAfter);
    _connectRetry.setSingleShot(true);
    connect(&_connectRetry, &QTimer::timeout, this, [this] { _agentService->reloadConfig(); });
    _proxyQuestions = std::make_unique<ProxyCredentialsDialogs>(this);
    _proxyAuth = std::make_unique<ProxyAuth>(_apiService.network(), _prefs, _proxyQuestions.get());
    connect(_proxyAuth.get(), &ProxyAuth::rememberFailed, this,
            [this](const std::exception_ptr& failure) { _showFailure(failure); });

    _stack->setRoot(_buildPage(Screen::Spinner));
    // The stored session is read from here on, not from the first show: the store's round
    // trips then overlap the building and first picture of the window. What it decides is
    // shown once the window is (start()).
    if (_createAgentService())
        _init();
    _render();
}

TarvikApp::~TarvikApp()
{
    // The screens hold the agent service by reference: they go first.
    delete _stack;
    _stack = nullptr;
    dispose();
}

void TarvikApp::dispose()
{
    if (_agentService)
        _agentService->dispose();
}

QWidget* TarvikApp::currentPage() const
{
    return _stack ? _stack->currentPage() : nullptr;
}

bool TarvikApp::_createAgentService()
{
    try {
        _agentService = std::make_unique<AgentService>(_session, _settings, _deps.agentStatusPeriod,
                                                       _deps.agentLogPeriod);
        return true;
    } catch (const std::exception&) {
        // Without the library nothing of the application works; the window says so instead.
        _failure = Failure{FailureKind::Library, std::current_exception()};
        return false;
    }
}

void TarvikApp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    start();
}

void TarvikApp::start()
{
    if (_started)
        return;
    _started = true;
    _finishPendingUpdate();
    // The session gate may have decided already, while the window was not yet shown.
    if (_isInitialized || _failure)
        _showGateOutcome();
}

void TarvikApp::showAndRaise()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void TarvikApp::onScreenChanged(QObject* context, std::function<void()> changed)
{
    connect(this, &TarvikApp::screenChanged, context, std::move(changed));
}

HomePage* TarvikApp::homePage() const
{
    if (_screen != Screen::Home || !_stack || _stack->count() == 0)
        return nullptr;
    return qobject_cast<HomePage*>(_stack->widget(0));
}

void TarvikApp::toggleAgent()
{
    HomePage* home = homePage();
    if (!home)
        return;
    showAndRaise();
    home->toggleAgent();
}

void TarvikApp::_connectAtStart()
{
    // After an update's installer the agent goes back to the state it had when the installer
    // was started, whatever the switch says; otherwise the switch decides.
    if (_connectAtStartTried ||
        !(_agentBeforeUpdate ? *_agentBeforeUpdate : _settings.connectAtStart()))
        return;
    _connectAtStartTried = true;
    // The press must meet the stored server and token, so it waits for the configuration load
    // that began with the service; a press before that would only find them missing. A load
    // that fails is not tried again by anything else (the status poll only runs once the agent
    // was started), so the wait tries it again itself, a bounded number of times.
    _connectRetries = 0;
    _connectFailuresSeen = 0;
    _connectWhenLoaded =
        connect(_agentService.get(), &AgentService::changed, this, &TarvikApp::_onConfigForConnect);
    // The first load may have ended already, either way.
    _onConfigForConnect();
}

void TarvikApp::_onConfigForConnect()
{
    if (_agentService->hasLoadedConfig()) {
        _endConnectAtStart();
        HomePage* home = homePage();
        if (home && !_agentService->isRunning())
            home->toggleAgent();
        return;
    }
    const quint64 failures = _agentService->configLoadFailures();
    if (failures == _connectFailuresSeen || _connectRetry.isActive())
        return;
    _connectFailuresSeen = failures;
    if (_connectRetries < _deps.connectRetryPeriods.size()) {
        _connectRetry.start(_deps.connectRetryPeriods[_connectRetries++]);
        return;
    }
    _endConnectAtStart();
    _toasts->show(
        [failure = _agentService->lastConfigLoadError(), secrets = _session.tokensHeld()] {
            return tr("启动时自动连接失败：%1").arg(failureText(failure, secrets));
        },
        ui::ToastHost::Variant::Destructive);
}

void TarvikApp::_showFailure(const std::exception_ptr& failure)
{
    _toasts->show(
        [failure, secrets = _session.tokensHeld()] { return failureText(failure, secrets); },
        ui::ToastHost::Variant::Destructive);
}

void TarvikApp::_endConnectAtStart()
{
    disconnect(_connectWhenLoaded);
    _connectRetry.stop();
}

void TarvikApp::_finishPendingUpdate()
{
    // This start may be the one that follows an update's installer (see UpdateInstall): say
    // how it went, delete the download and put the agent back as it was.
    std::optional<PendingUpdate> pending;
    try {
        pending = _settings.takePendingUpdate();
    } catch (const std::exception&) {
    }
    if (!pending)
        return;
    _agentBeforeUpdate = pending->agentWasRunning;
    QString version;
    try {
        if (_agentService)
            version = _agentService->libraryVersion();
    } catch (const std::exception&) {
    }
    if (!version.isEmpty() && version == pending->version) {
        _toasts->show(tr("已更新到版本 %1").arg(version), ui::ToastHost::Variant::Normal);
    } else {
        _toasts->show(tr("更新没有完成，仍在使用版本 %1")
                          .arg(version.isEmpty() ? pending->previousVersion : version),
                      ui::ToastHost::Variant::Destructive);
    }
    // The helper that started this copy may still be on its way out, holding its own file in
    // the folder: try again for a while.
    auto* retry = new QTimer(this);
    retry->setInterval(500);
    auto attempts = std::make_shared<int>(0);
    connect(retry, &QTimer::timeout, this, [retry, attempts, folder = pending->folder] {
        if (UpdateInstall::removeDownload(folder) || ++*attempts >= 40)
            retry->deleteLater();
    });
    if (UpdateInstall::removeDownload(pending->folder))
        delete retry;
    else
        retry->start();
}

QCoro::Task<> TarvikApp::_init()
{
    QPointer<TarvikApp> self(this);
    try {
        co_await _apiService.init();
        if (!self)
            co_return;
        const bool loggedIn = co_await _apiService.hasAuth();
        if (!self)
            co_return;
        _isInitialized = true;
        _isLoggedIn = loggedIn;
    } catch (const std::exception&) {
        // Without the stored session the gate cannot decide; the window says what failed.
        if (!self)
            co_return;
        _failure = Failure{FailureKind::CredentialStore, std::current_exception()};
    }
    if (_started)
        _showGateOutcome();
}

void TarvikApp::_showGateOutcome()
{
    _render();
    if (_isLoggedIn && !_failure)
        _connectAtStart();
}

void TarvikApp::_retry()
{
    _failure.reset();
    if (!_agentService) {
        if (!_createAgentService()) {
            _render();
            return;
        }
    } else {
        // The configuration load that ran beside the failed restore met the same store and
        // kept nothing; it runs again with everything else.
        _agentService->reloadConfig();
    }
    _render();
    _init();
}

void TarvikApp::_onLoginSuccess()
{
    if (!_agentService)
        return;
    _agentService->reloadConfig();
    _isLoggedIn = true;
    _render();
}

QCoro::Task<> TarvikApp::_onLogout()
{
    // A second press while the store is still removing the session adds nothing.
    if (_loggingOut || !_agentService)
        co_return;
    QPointer<TarvikApp> self(this);
    _loggingOut = true;
    try {
        // The reply is not examined: a refused stop does not keep the user signed in.
        if (_agentService->isRunning())
            (void)_agentService->stop();
        // The session hides the token before its first wait: from here on no start can use it.
        // When the store refuses the removal, the session is back as the store holds it.
        co_await _apiService.clearAuth();
    } catch (const std::exception&) {
        // A stop reply the binding cannot read, or a store that refuses the removal: the
        // session stays and so does the home screen, and the user learns why.
        if (!self)
            co_return;
        _loggingOut = false;
        _showFailure(std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    _loggingOut = false;
    _isLoggedIn = false;
    // A connection at start still waiting for the configuration belongs to the old session.
    _endConnectAtStart();
    _render();
}

void TarvikApp::_render()
{
    Screen wanted = Screen::Spinner;
    if (_failure)
        wanted = _failure->kind == FailureKind::Library ? Screen::LibraryError : Screen::StoreError;
    else if (_isInitialized && _started)
        wanted = _isLoggedIn ? Screen::Home : Screen::Login;

    // Every change of screen builds a fresh page; an error page is rebuilt for its new text.
    const bool isError = wanted == Screen::LibraryError || wanted == Screen::StoreError;
    if (wanted == _screen && !isError)
        return;
    _screen = wanted;
    _stack->setRoot(_buildPage(wanted));
    emit screenChanged();
}

QWidget* TarvikApp::_buildPage(Screen screen)
{
    switch (screen) {
    case Screen::Spinner:
        return spinnerPage();
    case Screen::Home:
        return new HomePage(
            *_agentService, _settings, _autostart, [this] { _onLogout(); }, _deps.openUrl);
    case Screen::Login: {
        auto* page = new LoginPage(
            _apiService, [this] { _onLoginSuccess(); }, _deps.loginCountdownTick);
        if (_session.takeUnreadableNotice())
            page->showStoredSignInUnreadable();
        return page;
    }
    case Screen::LibraryError: {
        auto* page = new ErrorPage({}, {}, {}, [this] { _retry(); });
        page->setObjectName(u"libraryErrorPage"_s);
        ui::bindTexts(page, [page, failure = _failure ? _failure->error : nullptr,
                             secrets = _session.tokensHeld()] {
            page->setTexts(
                tr("无法加载代理库"),
                tr("Tarvik 需要与程序放在同一目录中的代理库 %1。请确认该文件存在且完整，然后重试。")
                    .arg(agentLibraryFileName()),
                failure ? failureText(failure, secrets) : QString());
        });
        return page;
    }
    case Screen::StoreError: {
        auto* page = new ErrorPage({}, {}, {}, [this] { _retry(); });
        page->setObjectName(u"storeErrorPage"_s);
        ui::bindTexts(page, [page, failure = _failure ? _failure->error : nullptr,
                             secrets = _session.tokensHeld()] {
            page->setTexts(
                tr("无法读取凭据存储"),
                tr("Tarvik 把登录状态保存在系统的凭据存储中。请确认它可用且已解锁，然后重试。"),
                failure ? failureText(failure, secrets) : QString());
        });
        return page;
    }
    }
    return spinnerPage();
}

} // namespace tarvik
