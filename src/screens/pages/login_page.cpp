/*
 * Runs the sign-in screen: it collects the input, sends it to the console through ApiService and
 * shows the outcome. The constructor builds the widgets and then asks for the site's
 * configuration; when that arrives the page is redrawn and an SVG logo is fetched. Handlers and
 * coroutines change member state and call _render(), which carries it over to the widgets. The
 * three console actions share _beginAction() and _endAction(), with _loading blocking the buttons
 * in between. The page can be deleted during a wait, so each coroutine tests a QPointer before it
 * touches a member again.
 */
#include "pages/login_page.h"

#include "pages/login_logo.h"
#include "platform/errors.h"
#include "services/diagnostics.h"
#include "services/http.h"
#include "services/site_branding.h"
#include "ui/alert.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/language.h"
#include "ui/scroll_column.h"
#include "ui/tab_switch.h"
#include "ui/text_field.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {

// These two values are both the keys of the tab switch and the contents of _activeTab, so they
// have to agree in both places.
const QString kPasswordTab = u"password"_s;
const QString kOtpTab = u"otp"_s;
// Counted in ticks of _countdownPeriod, so it means seconds only at the default period: with a
// tick of 10 ms the wait is over after 0.6 seconds.
constexpr qint64 kResendSeconds = 60;

// An SVG file is XML, whose default encoding is UTF-8; only a charset named by the server
// overrides that (and a body that does not fit it counts as a failed logo).
QString svgText(const HttpReply& reply)
{
    if (reply.contentType.contains(u"charset"_s, Qt::CaseInsensitive))
        return reply.text();
    return QString::fromUtf8(reply.body);
}

QLabel* plainLabel(const QString& objectName, ui::TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText); // the site's texts are never markup
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    ui::Theme::setTextStyle(label, style);
    return label;
}

} // namespace

LoginPage::LoginPage(ApiService& apiService, std::function<void()> onLoginSuccess,
                     std::chrono::milliseconds countdownTick, QWidget* parent)
    : QWidget(parent), _apiService(apiService), _onLoginSuccess(std::move(onLoginSuccess)),
      _countdownPeriod(countdownTick), _activeTab(kPasswordTab)
{
    setObjectName(u"loginPage"_s);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new ui::ScrollColumn(420, this);
    column->setVerticallyCentered(true);
    outer->addWidget(column);
    QVBoxLayout* content = column->contentLayout();
    QWidget* host = column->column();

    content->addWidget(_buildHeader());

    // Both alerts are created without text; _render() decides whether they are visible.
    _noticeAlert = new ui::Alert({}, ui::Alert::Variant::Default, u"info"_s, host);
    _noticeAlert->setObjectName(u"notice"_s);
    content->addWidget(_noticeAlert);

    auto* card = new ui::Card({}, host);
    card->setObjectName(u"loginCard"_s);
    QVBoxLayout* form = card->contentLayout();

    _tabSwitch = new ui::TabSwitch({{kPasswordTab, {}}, {kOtpTab, {}}}, card);
    _tabSwitch->setObjectName(u"tabSwitch"_s);
    connect(_tabSwitch, &ui::TabSwitch::changed, this, &LoginPage::_onTabChanged);
    form->addWidget(_tabSwitch);

    _emailController = new ui::TextField({}, u"mail"_s, card);
    _emailController->setObjectName(u"email"_s);
    _emailController->setHint(ui::TextField::Hint::Email);
    form->addWidget(_emailController);

    _passwordTab = _buildPasswordTab();
    form->addWidget(_passwordTab);
    _otpTab = _buildOtpTab();
    form->addWidget(_otpTab);

    _errorLine = new ui::Alert({}, ui::Alert::Variant::Destructive, u"circle-alert"_s, card);
    _errorLine->setObjectName(u"errorLine"_s);
    form->addWidget(_errorLine);

    content->addWidget(card);

    // The widgets were built with empty labels and get their words here. The function reaches into
    // the header and both tabs, so it is bound only once all of them exist. It ends in _render()
    // because the texts that depend on the state must be translated again too.
    ui::bindTexts(this, [this] {
        _tabSwitch->setLabel(kPasswordTab, tr("密码登录"));
        _tabSwitch->setLabel(kOtpTab, tr("验证码登录"));
        _emailController->setPlaceholder(tr("邮箱地址"));
        _nameController->setPlaceholder(tr("姓名"));
        _passwordController->setPlaceholder(tr("密码"));
        _codeController->setPlaceholder(tr("6位验证码"));
        _render();
    });
    // QCoro runs a coroutine at once up to its first real wait, so this comes after everything
    // that _render() draws on.
    _loadSiteConfig();
}

LoginPage::~LoginPage() = default;

void LoginPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A screen change puts the keyboard where every way in starts: the e-mail address.
    QWidget* focused = window()->focusWidget();
    // Focus that already sits on a visible widget of this page is left alone, so showing the page
    // again does not move the user out of the field in use.
    if (!focused || !focused->isVisible() || !isAncestorOf(focused))
        _emailController->setFocus(Qt::OtherFocusReason);
}

// Returned without a parent, like the two tabs below: the layout the constructor adds it to takes
// care of that.
QWidget* LoginPage::_buildHeader()
{
    auto* header = new QWidget;
    header->setObjectName(u"branding"_s);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(8);

    // Shares the network manager and time limits that _loadLogo() uses for SVG logos, so both
    // kinds of logo are fetched under the same limits.
    _logo = new LoginLogo(_apiService.network(), _apiService.timeouts(), header);
    _logo->setObjectName(u"logo"_s);
    layout->addWidget(_logo, 0, Qt::AlignHCenter);

    _siteNameLabel = plainLabel(u"siteName"_s, ui::TextStyle::H2, header);
    layout->addWidget(_siteNameLabel);
    _subtitle = plainLabel(u"subtitle"_s, ui::TextStyle::Muted, header);
    layout->addWidget(_subtitle);
    return header;
}

QWidget* LoginPage::_buildPasswordTab()
{
    auto* tab = new QWidget;
    tab->setObjectName(u"passwordTab"_s);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    _nameController = new ui::TextField({}, u"user"_s, tab);
    _nameController->setObjectName(u"name"_s);
    _nameController->setHint(ui::TextField::Hint::Text);
    layout->addWidget(_nameController);

    _passwordController = new ui::TextField({}, u"lock"_s, tab);
    _passwordController->setObjectName(u"password"_s);
    _passwordController->setObscured(true);
    _passwordController->setHint(ui::TextField::Hint::Text);
    // The button is disabled while busy; Enter must not slip a second submission past it.
    connect(_passwordController, &ui::TextField::submitted, this, [this] {
        if (!_loading)
            _submitPassword();
    });
    layout->addWidget(_passwordController);

    _submitPasswordButton = new ui::Button({}, ui::Button::Variant::Primary, tab);
    _submitPasswordButton->setObjectName(u"submitPassword"_s);
    // The returned task is dropped and the coroutine carries on by itself. Nobody awaits it, so a
    // failure reaches the user only if the coroutine catches it and puts it in _error.
    connect(_submitPasswordButton, &QPushButton::clicked, this, [this] { _submitPassword(); });
    layout->addWidget(_submitPasswordButton);

    _modeSwitch = new ui::Button({}, ui::Button::Variant::Link, tab);
    _modeSwitch->setObjectName(u"modeSwitch"_s);
    connect(_modeSwitch, &QPushButton::clicked, this, &LoginPage::_toggleMode);
    layout->addWidget(_modeSwitch, 0, Qt::AlignHCenter);
    return tab;
}

QWidget* LoginPage::_buildOtpTab()
{
    auto* tab = new QWidget;
    tab->setObjectName(u"otpTab"_s);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    _codeController = new ui::TextField({}, u"key-round"_s, tab);
    _codeController->setObjectName(u"code"_s);
    _codeController->setHint(ui::TextField::Hint::Digits);
    connect(_codeController, &ui::TextField::submitted, this, [this] {
        if (!_loading)
            _submitOtp();
    });
    row->addWidget(_codeController, 1);

    _sendCodeButton = new ui::Button({}, ui::Button::Variant::Outline, tab);
    _sendCodeButton->setObjectName(u"sendCode"_s);
    connect(_sendCodeButton, &QPushButton::clicked, this, [this] { _sendOtp(); });
    row->addWidget(_sendCodeButton);
    layout->addLayout(row);

    _submitOtpButton = new ui::Button({}, ui::Button::Variant::Primary, tab);
    _submitOtpButton->setObjectName(u"submitOtp"_s);
    connect(_submitOtpButton, &QPushButton::clicked, this, [this] { _submitOtp(); });
    layout->addWidget(_submitOtpButton);
    return tab;
}

void LoginPage::_render()
{
    // Read before anything is changed: hiding or disabling the focused widget makes Qt move the
    // focus, and the last step needs to know where it was.
    QWidget* focused = window()->focusWidget();
    const QString logoUrl = _logoUrl();
    // An address ending in .svg is drawn from the text _loadLogo() fetched, with an empty space
    // until then; any other is left to the logo widget to fetch. The test looks at the whole
    // address, so "logo.svg?v=2" goes the second way, where the widget recognises SVG by its data.
    // Repeating these calls at every redraw is cheap, as the widget ignores content it already
    // has.
    if (logoUrl.isEmpty() || _logoFailed)
        _logo->showFallback();
    else if (logoUrl.endsWith(u".svg"_s))
        _svgContent ? _logo->showSvg(*_svgContent) : _logo->showEmpty();
    else
        _logo->showRaster(logoUrl);
    _logo->setAccessibleName(_siteName());

    _siteNameLabel->setText(_siteName());
    // The site's own description wins over the texts for the tab and the mode.
    const QString description = _siteDescription();
    if (!description.isEmpty())
        _subtitle->setText(description);
    else if (_activeTab == kOtpTab)
        _subtitle->setText(tr("验证码登录"));
    else
        _subtitle->setText(_isRegister ? tr("创建账户") : tr("登录以继续"));

    const QString notice = _notice();
    _noticeAlert->setText(notice);
    _noticeAlert->setVisible(!notice.isEmpty());

    _tabSwitch->setCurrentValue(_activeTab);
    const bool passwordTab = _activeTab == kPasswordTab;
    _passwordTab->setVisible(passwordTab);
    _otpTab->setVisible(!passwordTab);

    _nameController->setVisible(_isRegister);
    _submitPasswordButton->setText(_isRegister ? tr("注册") : tr("登录"));
    _submitPasswordButton->setBusy(_loading);
    _submitPasswordButton->setEnabled(!_loading);
    _modeSwitch->setText(_isRegister ? tr("已有账户？去登录") : tr("没有账户？去注册"));
    _modeSwitch->setVisible(_allowRegister());
    _modeSwitch->setEnabled(!_loading);

    // While the countdown runs the button shows what is left, such as "42s", and stays disabled
    // even when no action is under way.
    _sendCodeButton->setText(_countdown > 0 ? u"%1s"_s.arg(_countdown) : tr("发送"));
    _sendCodeButton->setEnabled(!_loading && _countdown <= 0);
    _submitOtpButton->setText(tr("登录"));
    _submitOtpButton->setBusy(_loading);
    // _codeSent is never taken back, so after a failed resend the code from the earlier mail can
    // still be submitted.
    _submitOtpButton->setEnabled(!_loading && _codeSent);

    // A failure names neither a token this session has held nor anything else in the clear.
    _errorLine->setText(!_error ? QString()
                        : _error->own
                            ? tr(_error->own)
                            : failureText(_error->failure, _apiService.session().tokensHeld()));
    _errorLine->setVisible(_error.has_value());

    // A button that the keyboard pressed and that is now busy or gone must not send the focus
    // round the window: it goes to the field the user would type in next.
    if (focused && isAncestorOf(focused) &&
        (!focused->isEnabled() || !focused->isVisibleTo(this))) {
        // Pressing the send button, for instance, disables it, and the focus goes on to the code
        // field. The password tab's widgets lead to the password field instead. If the chosen
        // field is on the hidden tab, the focus stays where Qt put it.
        const bool otp = focused == _sendCodeButton || focused == _submitOtpButton;
        QWidget* next = otp ? _codeController : _passwordController;
        if (next->isVisibleTo(this))
            next->setFocus(Qt::OtherFocusReason);
    }
}

void LoginPage::showStoredSignInUnreadable()
{
    _error = ErrorText{.own = QT_TR_NOOP("无法读取已保存的登录信息，请重新登录"), .failure = {}};
    _render();
}

void LoginPage::_onTabChanged(const QString& value)
{
    // _render() shows the code tab for whatever is not the password tab, so an unknown value must
    // not get into _activeTab.
    if (value != kPasswordTab && value != kOtpTab)
        return;
    _activeTab = value;
    _error.reset();
    _render();
}

// Only the mode and the error change; an address, password or name already typed stays in its
// field.
void LoginPage::_toggleMode()
{
    _isRegister = !_isRegister;
    _error.reset();
    _render();
}

// Ends at one rather than zero, so "0s" is never shown: from 60, fifty-nine ticks count down to 1
// and the sixtieth frees the send button. The timer is stopped but not destroyed, because this
// runs inside its own timeout signal.
void LoginPage::_countdownTick(QTimer* timer)
{
    if (_countdown <= 1) {
        timer->stop();
        _countdown = 0;
    } else {
        --_countdown;
    }
    _render();
}

// The console actions share one frame around their wait: busy on and the error line cleared before
// it; afterwards (only while the page is still shown) the failure's text, if any, and busy off.
void LoginPage::_beginAction()
{
    _loading = true;
    _error.reset();
    _render();
}

void LoginPage::_endAction(const std::exception_ptr& failure)
{
    // Without a failure the error line stays as _beginAction() left it, empty.
    if (failure)
        _error = ErrorText{.own = nullptr, .failure = failure};
    _loading = false;
    _render();
}

// Checks the input before the busy state begins, so a missing field only sets the error line and
// sends nothing. The texts are copied out of the fields, and edits made during the wait do not
// alter the request. Blanks at either end are cut, from the password as well, so one made of
// blanks alone counts as missing.
QCoro::Task<> LoginPage::_submitPassword()
{
    const QString email = _emailController->text().trimmed();
    const QString password = _passwordController->text().trimmed();
    if (email.isEmpty() || password.isEmpty()) {
        _error = ErrorText{.own = QT_TR_NOOP("请填写所有必填项"), .failure = {}};
        _render();
        co_return;
    }
    const bool isRegister = _isRegister;
    const QString name = isRegister ? _nameController->text().trimmed() : QString();
    // The name is demanded only when registering; at sign-in its field is hidden and not read.
    if (isRegister && name.isEmpty()) {
        _error = ErrorText{.own = QT_TR_NOOP("请输入姓名"), .failure = {}};
        _render();
        co_return;
    }
    _beginAction();

    // Becomes null when the page is deleted, which can happen during the wait or in the callback
    // further down.
    QPointer self(this);
    std::exception_ptr failure;
    try {
        if (isRegister)
            co_await _apiService.registerAndConfigure(email, password, name);
        else
            co_await _apiService.loginAndConfigure(email, password);
        if (self) {
            // The root may replace (and delete) this page inside the callback.
            const std::function<void()> onLoginSuccess = _onLoginSuccess;
            // Runs a copy held by the coroutine, which outlives the page's own member. The call is
            // inside the try block, so an exception from the callback is shown like a failed
            // sign-in.
            onLoginSuccess();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested a second time because the callback may have deleted the page since the first test.
    if (self)
        _endAction(failure);
}

QCoro::Task<> LoginPage::_sendOtp()
{
    const QString email = _emailController->text().trimmed();
    if (email.isEmpty()) {
        _error = ErrorText{.own = QT_TR_NOOP("请输入邮箱"), .failure = {}};
        _render();
        co_return;
    }
    _beginAction();

    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await _apiService.sendEmailOtp(email);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The countdown starts only when the code was sent; after a failure it stays at zero and the
    // user can ask again at once.
    if (!failure) {
        _codeSent = true;
        _countdown = kResendSeconds;
        _countdownTimer = std::make_unique<QTimer>(); // replacing the old one cancels it
        QTimer* timer = _countdownTimer.get();
        timer->setInterval(_countdownPeriod);
        // The raw pointer is sound in this handler: it is called by that very timer, which the
        // page owns.
        connect(timer, &QTimer::timeout, this, [this, timer] { _countdownTick(timer); });
        timer->start();
    }
    // Comes after the countdown is set, so that its redraw already shows "60s".
    _endAction(failure);
}

// Follows the same course as _submitPassword(): input check, busy state, console call, then the
// callback from a local copy and a second look at whether the page still exists.
QCoro::Task<> LoginPage::_submitOtp()
{
    const QString email = _emailController->text().trimmed();
    const QString otp = _codeController->text().trimmed();
    if (email.isEmpty() || otp.isEmpty()) {
        _error = ErrorText{.own = QT_TR_NOOP("请填写邮箱和验证码"), .failure = {}};
        _render();
        co_return;
    }
    _beginAction();

    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await _apiService.otpLoginAndConfigure(email, otp);
        if (self) {
            const std::function<void()> onLoginSuccess = _onLoginSuccess;
            onLoginSuccess();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _endAction(failure);
}

QCoro::Task<> LoginPage::_loadSiteConfig()
{
    QPointer self(this);
    std::optional<nlohmann::json> config;
    try {
        config = co_await _apiService.getSiteConfig();
    } catch (...) {
        // Deliberately silent: the user did not ask for the branding, and the defaults serve.
        config.reset();
    }
    // A failed request or an answer that is not a JSON object leaves _siteConfig unset and no logo
    // is loaded. The page pointer is tested first, since the lines below write to members.
    if (!self || !config || !config->is_object())
        co_return;
    _siteConfig = std::move(config);
    // A site that does not take registrations leaves no way out of registration mode once the
    // mode link is gone, so the form returns to sign-in.
    if (_isRegister && !_allowRegister())
        _isRegister = false;
    // Drawn before the logo is loaded, so the name and the notice do not wait for a second
    // request. This redraw also starts the fetch of a raster logo.
    _render();
    _loadLogo();
}

// Fetches SVG logos only; for other addresses it returns at once, as _render() has already passed
// them to the logo widget. The text is kept in _svgContent, so later redraws need no further
// request.
QCoro::Task<> LoginPage::_loadLogo()
{
    const QString url = _logoUrl();
    if (url.isEmpty() || !url.endsWith(u".svg"_s))
        co_return;
    const QUrl target(url);
    if (!isFetchableLogoUrl(target)) {
        // Only web addresses are fetched: a configured file: or qrc: address must not make the
        // application read local files.
        _logoFailed = true;
        _render();
        co_return;
    }

    QPointer self(this);
    HttpRequest request;
    request.url = target;
    // Served through a redirect as often as a raster logo is, and held to the same rule:
    // never from https down to http.
    request.redirectPolicy = QNetworkRequest::NoLessSafeRedirectPolicy;
    request.maxReplyBytes = LoginLogo::kMaxBytes;
    // As long as a console request, however steadily a server drips it.
    request.idleTimeout = _apiService.timeouts().idle;
    request.deadline = _apiService.timeouts().deadline;
    std::optional<QString> svg;
    try {
        const HttpReply reply = co_await send(_apiService.network(), std::move(request));
        // Another status, or a body without an svg element, leaves the result empty and is handled
        // below like a failed request.
        if (reply.status == 200) {
            QString text = svgText(reply);
            if (text.contains(u"<svg"_s))
                svg = std::move(text);
        }
    } catch (...) {
        // Deliberately silent: a logo that cannot be fetched leaves the fallback icon.
        svg.reset();
    }
    if (!self)
        co_return;
    // One of the two is set on every way through here, which ends the empty space _render() shows
    // while neither is. The failure is lasting: the configuration is loaded once per page, and
    // nothing clears the flag.
    if (svg)
        _svgContent = std::move(svg);
    else
        _logoFailed = true;
    _render();
}

// Looks the value up at each call instead of caching it, so the getters below follow the
// configuration as soon as it arrives. Until then the lookup gets a null pointer along with the
// fallback.
QString LoginPage::_configText(const char* key, const QString& fallback) const
{
    return siteConfigText(_siteConfig ? &*_siteConfig : nullptr, key, fallback);
}

QString LoginPage::_siteName() const
{
    return _configText("SITE_NAME", u"Tarvik"_s);
}

QString LoginPage::_siteDescription() const
{
    return _configText("SITE_DESCRIPTION", {});
}

QString LoginPage::_notice() const
{
    return _configText("NOTICE", {});
}

QString LoginPage::_logoUrl() const
{
    return _configText("LOGO_URL", {});
}

// Decides whether the link to registration is visible, and whether a form already in that mode has
// to go back to sign-in when the configuration arrives.
bool LoginPage::_allowRegister() const
{
    return siteAllowsRegistration(_siteConfig ? &*_siteConfig : nullptr);
}

} // namespace tarvik
