#include "pages/home_page.h"

#include "pages/address_badges.h"
#include "pages/agent_status.h"
#include "pages/config_page.h"
#include "pages/status_indicator.h"
#include "pages/update_check.h"
#include "services/agent_service.h"
#include "services/diagnostics.h"
#include "ui/badge.h"
#include "ui/button.h"
#include "ui/header_bar.h"
#include "ui/icon.h"
#include "ui/language.h"
#include "ui/page_stack.h"
#include "ui/scroll_column.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <exception>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace tarvik {

namespace {

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The reply's "error" as the user should read it: the text itself, or the value's JSON form
// when the library put something other than a text there.
QString errorText(const json& reply)
{
    const json& error = reply.at("error");
    return QString::fromStdString(error.is_string() ? error.get<std::string>() : error.dump());
}

bool hasError(const json& reply)
{
    return reply.is_object() && reply.contains("error");
}

} // namespace

HomePage::HomePage(AgentService& agentService, Settings& userSettings, Autostart& autostart,
                   std::function<void()> onLogout, ui::UrlOpener openUrl, QWidget* parent)
    : QWidget(parent), _agentService(agentService), _settings(userSettings), _autostart(autostart),
      _onLogout(std::move(onLogout)), _openUrl(std::move(openUrl)),
      _spinController(new QVariantAnimation(this))
{
    setObjectName(u"homePage"_s);

    _spinController->setObjectName(u"spinController"_s);
    _spinController->setStartValue(0.0);
    _spinController->setEndValue(1.0);
    _spinController->setDuration(1000);
    _spinController->setLoopCount(-1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _header = new ui::HeaderBar(u"Tarvik"_s, this);
    ui::Button* settings = _header->addAction(u"settings"_s, {}, u"settings"_s);
    ui::Button* logout = _header->addAction(u"log-out"_s, {}, u"logout"_s);
    layout->addWidget(_header);

    auto* body = new ui::ScrollColumn(560, this);
    body->setVerticallyCentered(true);
    layout->addWidget(body, 1);
    QWidget* column = body->column();
    QVBoxLayout* content = body->contentLayout();
    content->setSpacing(0);

    _indicator = new StatusIndicator(column);
    content->addWidget(_indicator, 0, Qt::AlignHCenter);
    // The glow takes room of its own around the circle; the text sits closer to the circle.
    content->addSpacing(-12);

    _statusText = new QLabel(column);
    _statusText->setObjectName(u"statusText"_s);
    _statusText->setTextFormat(Qt::PlainText);
    _statusText->setAlignment(Qt::AlignHCenter);
    ui::Theme::setTextStyle(_statusText, ui::TextStyle::Heading);
    content->addWidget(_statusText);
    content->addSpacing(16);

    _serverBadge = new ui::Badge({}, ui::Badge::Variant::Outline, column);
    _serverBadge->setObjectName(u"serverBadge"_s);
    content->addWidget(_serverBadge, 0, Qt::AlignHCenter);
    content->addSpacing(12);

    _addresses = new AddressBadges(column);
    content->addWidget(_addresses);
    content->addSpacing(28);

    _toggle = new ui::Button({}, ui::Button::Variant::Primary, column);
    _toggle->setObjectName(u"toggle"_s);
    _toggle->setFixedWidth(200);
    content->addWidget(_toggle, 0, Qt::AlignHCenter);

    connect(_spinController, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { _indicator->icon()->setRotation(v.toReal() * 360.0); });
    connect(settings, &QPushButton::clicked, this, &HomePage::_openConfig);
    connect(logout, &QPushButton::clicked, this, [this] {
        if (_onLogout)
            _onLogout();
    });
    connect(_toggle, &QPushButton::clicked, this, [this] { _toggleAgent(); });
    // New badges join the end of the focus chain; Tab must meet them where they are shown,
    // between the header and the start/stop button.
    connect(_addresses, &AddressBadges::rebuilt, this, [this, logout] {
        QWidget* previous = logout;
        for (QWidget* badge : _addresses->badges()) {
            QWidget::setTabOrder(previous, badge);
            previous = badge;
        }
        QWidget::setTabOrder(previous, _toggle);
    });
    connect(&_agentService, &AgentService::changed, this, &HomePage::_onAgentChanged);
    connect(ui::Theme::instance(), &ui::Theme::changed, this, &HomePage::_render);

    ui::bindTexts(this, [this, settings, logout] {
        settings->setIconOnlyName(tr("设置"));
        logout->setIconOnlyName(tr("退出登录"));
        // The first drawing waits for the first look at the service, below.
        if (_shown)
            _render();
    });

    // The agent may already be connecting when the page appears (a new sign-in while it runs):
    // the loader turns from the first frame, not from the next notification.
    _onAgentChanged();

    // Started without waiting; it shows its dialog here only while this screen is still shown.
    runAutomaticUpdateCheck(this, _libraryVersion(), _openUrl, nullptr,
                            InPlaceUpdates::forThisCopy(_settings, [agent = &_agentService] {
                                return agent->isRunning();
                            }));
}

HomePage::~HomePage()
{
    // No notification may reach a half-destroyed page; the animation goes after that.
    disconnect(&_agentService, nullptr, this, nullptr);
    delete _spinController;
    _spinController = nullptr;
}

void HomePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A screen change puts the keyboard on the one thing this screen is for.
    QWidget* focused = window()->focusWidget();
    if (!focused || !focused->isVisible() || !isAncestorOf(focused))
        _toggle->setFocus(Qt::OtherFocusReason);
}

HomePage::Status HomePage::status() const
{
    if (!_agentService.isRunning())
        return Status::Stopped;
    return _agentService.isConnected() ? Status::Connected : Status::Connecting;
}

QColor HomePage::statusColor() const
{
    return agentStatusColor(agentStatus(_agentService.isRunning(), _agentService.isConnected()),
                            ui::Theme::instance()->scheme());
}

HomePage::Shown HomePage::_shownNow() const
{
    const AgentConfig& config = _agentService.config();
    return {status(), config.server, config.connectIp};
}

void HomePage::_onAgentChanged()
{
    Shown now = _shownNow();
    if (_shown == now)
        return;
    _shown = std::move(now);
    if (status() == Status::Connecting) {
        if (_spinController->state() != QAbstractAnimation::Running)
            _spinController->start();
    } else {
        _spinController->stop();
        _spinController->setCurrentTime(0);
        _indicator->icon()->setRotation(0);
    }
    _render();
}

void HomePage::_render()
{
    const Status shown = status();
    const QColor color = statusColor();
    const bool running = shown != Status::Stopped;

    ui::IconLabel* icon = _indicator->icon();
    icon->setName(shown == Status::Connecting  ? u"loader-circle"_s
                  : shown == Status::Connected ? u"circle-check"_s
                                               : u"power-off"_s);
    icon->setColor(color);
    _indicator->setLook({
        running ? withAlpha(color, 0.10) : ui::Theme::instance()->color(ui::Role::Muted),
        withAlpha(color, 0.30),
        running ? withAlpha(color, 0.20) : QColor(Qt::transparent),
    });

    const QString text =
        agentStatusText(agentStatus(_agentService.isRunning(), _agentService.isConnected()));
    _statusText->setText(text);
    // Both carry the status by name; a change of name is what a screen reader announces.
    _statusText->setAccessibleName(text);
    _indicator->setAccessibleName(text);
    // The widget's own sheet wins over the theme's text style for the colour alone.
    _statusText->setStyleSheet(u"color: %1;"_s.arg(color.name(QColor::HexRgb)));

    const AgentConfig config = _agentService.config();
    _serverBadge->setText(config.server);
    _serverBadge->setVisible(!config.server.isEmpty());
    _addresses->setAddresses(config.connectIp);

    // The label follows isRunning alone: a connecting agent already offers "停止".
    const bool isRunning = _agentService.isRunning();
    _toggle->setText(isRunning ? tr("停止") : tr("启动"));
    _toggle->setIconName(isRunning ? u"square"_s : u"play"_s);
    _toggle->setVariant(isRunning ? ui::Button::Variant::Destructive
                                  : ui::Button::Variant::Primary);
}

QCoro::Task<> HomePage::_toggleAgent()
{
    if (_startPending)
        co_return;
    QPointer<HomePage> self(this);
    try {
        if (_agentService.isRunning()) {
            const json reply = _agentService.stop();
            if (hasError(reply))
                _showToast(errorText(reply));
            co_return;
        }
        const AgentConfig config = _agentService.config();
        if (config.server.isEmpty() || config.token.isEmpty()) {
            _showToast(tr("请先配置服务器和令牌"));
            _openConfig();
            co_return;
        }
        _startPending = true;
        const json reply = co_await _agentService.start();
        if (!self)
            co_return;
        _startPending = false;
        if (hasError(reply))
            _showToast(errorText(reply));
    } catch (const std::exception&) {
        // A reply the binding could not read. The user pressed the button, so they hear of it.
        if (!self)
            co_return;
        _startPending = false;
        _showFailure(std::current_exception());
    }
}

void HomePage::_openConfig()
{
    auto* stack = ui::PageStack::of(this);
    if (!stack)
        return;
    try {
        stack->push(
            new ConfigPage(_settings, _autostart, _libraryVersion(), _openUrl, &_agentService));
    } catch (const std::exception&) {
        // The settings page reads the library's version as it is built; a reply the binding
        // cannot read leaves the user here, told why.
        _showFailure(std::current_exception());
    }
}

LibraryVersion HomePage::_libraryVersion() const
{
    // The service belongs to the root and outlives every screen and check that asks.
    return [agent = &_agentService] { return agent->libraryVersion(); };
}

void HomePage::_showToast(const QString& message)
{
    // Most of what is said here comes from the library: its error texts, or a reply the binding
    // could not read. Shown, and named to a screen reader, only as outsideText gives it.
    if (auto* toasts = ui::ToastHost::of(this))
        toasts->show(outsideText(message, secretsToHide(_agentService)),
                     ui::ToastHost::Variant::Destructive);
}

void HomePage::_showFailure(const std::exception_ptr& failure)
{
    if (auto* toasts = ui::ToastHost::of(this))
        toasts->show([failure, secrets = secretsToHide(
                                   _agentService)] { return failureText(failure, secrets); },
                     ui::ToastHost::Variant::Destructive);
}

} // namespace tarvik
