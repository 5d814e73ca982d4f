#include "tray_icon.h"

#include "services/agent_service.h"
#include "services/settings.h"
#include "ui/language.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QSvgRenderer>
#include <QTimer>

#if defined(Q_OS_WIN)
#include <windows.h>

#include <cwchar>
#endif

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

// The sizes trays ask for: 16 (Windows at 100 %), 22 and 24 (Linux panels), 32 (Windows at
// 200 %); twice each for panels on high-density screens.
constexpr int kSizes[] = {16, 22, 24, 32};

QSvgRenderer& appIconRenderer()
{
    static QSvgRenderer renderer(u":/app/tarvik.svg"_s);
    return renderer;
}

} // namespace

#if defined(Q_OS_WIN)
// Windows tells every top-level window that the taskbar's or the apps' light or dark setting
// changed: WM_SETTINGCHANGE naming "ImmersiveColorSet". Qt passes it on as a theme change only
// when the apps' setting changed, and only to windows it has made on the desktop, which a window
// kept in the tray since the start of the program has not. The tray hears it with a hidden
// top-level window of its own.
class TrayIcon::TaskbarListener final {
public:
    explicit TaskbarListener(std::function<void()> changed) : _changed(std::move(changed))
    {
        static const wchar_t* const kClass = L"TarvikTaskbarListener";
        static const bool registered = [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof(windowClass);
            windowClass.lpfnWndProc = &TaskbarListener::windowProc;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = kClass;
            return RegisterClassExW(&windowClass) != 0;
        }();
        // Not a message-only window: those hear no broadcast. Never shown.
        if (registered)
            _window = CreateWindowExW(0, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), this);
        if (!_window)
            qWarning("tray: cannot listen for the taskbar's colours (error %lu)", GetLastError());
    }
    ~TaskbarListener()
    {
        if (_window)
            DestroyWindow(_window);
    }
    TaskbarListener(const TaskbarListener&) = delete;
    TaskbarListener& operator=(const TaskbarListener&) = delete;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        } else if (message == WM_SETTINGCHANGE && lParam != 0 &&
                   std::wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet") ==
                       0) {
            if (auto* self =
                    reinterpret_cast<TaskbarListener*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
                self->_changed();
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    std::function<void()> _changed;
    HWND _window = nullptr;
};
#else
// Elsewhere the panel follows the apps' scheme, whose changes the theme reports.
class TrayIcon::TaskbarListener {};
#endif

TrayIcon::TrayIcon(TrayWindow& window, Settings& settings, Availability trayAvailable,
                   QObject* parent)
    : QObject(parent), _host(window), _window(window.trayWindow()), _settings(settings),
      _trayAvailable(std::move(trayAvailable)), _tray(new QSystemTrayIcon(this)),
      _menu(std::make_unique<QMenu>())
{
    setObjectName(u"trayIcon"_s);
    _menu->setObjectName(u"trayMenu"_s);
    _show = _menu->addAction(QString());
    _show->setObjectName(u"trayShow"_s);
    _toggle = _menu->addAction(QString());
    _toggle->setObjectName(u"trayToggle"_s);
    _menu->addSeparator();
    _quit = _menu->addAction(QString());
    _quit->setObjectName(u"trayQuit"_s);
    _tray->setContextMenu(_menu.get());

    connect(_show, &QAction::triggered, this, [this] { _host.showAndRaise(); });
    connect(_toggle, &QAction::triggered, this, [this] { _host.toggleAgent(); });
    connect(_quit, &QAction::triggered, this, [this] {
        // The way closing the window ended the program before there was a tray.
        _quitting = true;
        QCoreApplication::exit(0);
    });
    connect(_tray, &QSystemTrayIcon::activated, this, &TrayIcon::_onActivated);
    _host.onScreenChanged(this, [this] {
        _watchAgent();
        _render();
    });
    connect(ui::Theme::instance(), &ui::Theme::changed, this, &TrayIcon::_render);
#if defined(Q_OS_WIN)
    // Drawn again once the message that told of the change has been handled.
    _taskbar = std::make_unique<TaskbarListener>(
        [this] { QMetaObject::invokeMethod(this, &TrayIcon::_render, Qt::QueuedConnection); });
#endif

    // The window's close now decides between the tray and the end of the program.
    _window.installEventFilter(this);
    QApplication::setQuitOnLastWindowClosed(false);

    _watchAgent();
    // The menu is a window of its own and hears of a new language like every window.
    ui::bindTexts(_menu.get(), [this] {
        _show->setText(tr("显示主窗口"));
        _quit->setText(tr("退出"));
        _render();
    });
    _tray->show();
}

TrayIcon::~TrayIcon()
{
    _window.removeEventFilter(this);
    QApplication::setQuitOnLastWindowClosed(true);
}

TrayIcon::Notice TrayIcon::noticeFor(AgentState before, AgentState after, bool connectedThisRun,
                                     bool windowActive, bool noticesOn)
{
    // The home screen already shows it, and starting or stopping is the user's own doing.
    if (!noticesOn || windowActive || !before.running || !after.running)
        return Notice::None;
    if (before.connected && !after.connected)
        return Notice::Lost;
    if (!before.connected && after.connected && connectedThisRun)
        return Notice::Restored;
    return Notice::None;
}

QString TrayIcon::noticeText(Notice notice)
{
    switch (notice) {
    case Notice::Lost:
        return tr("连接已断开");
    case Notice::Restored:
        return tr("已重新连接");
    case Notice::None:
        break;
    }
    return {};
}

TrayIcon::CloseOutcome TrayIcon::closeOutcome(bool trayAvailable, bool minimizeToTray,
                                              bool noticeShown)
{
    // Without a tray a hidden window could never come back: closing ends the program.
    if (!trayAvailable || !minimizeToTray)
        return {false, false};
    return {true, !noticeShown};
}

QPixmap TrayIcon::pixmap(AgentStatus status, ui::Scheme scheme, int size, qreal pixelRatio)
{
    const int device = qRound(size * pixelRatio);
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    appIconRenderer().render(&painter, QRectF(0, 0, device, device));

    // The mark sits in the lower right corner, half the icon wide, cut out of the tile with a
    // transparent gap so that it stands apart from the tile and from any panel colour.
    const qreal mark = device * 0.5;
    const qreal gap = qMax<qreal>(1.0, device / 16.0);
    const QRectF markRect(device - mark, device - mark, mark, mark);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(markRect.adjusted(-gap, -gap, gap, gap));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const QColor color = agentStatusColor(status, scheme);
    if (status == AgentStatus::Connecting) {
        // A ring rather than a dot: the shape tells "not yet" apart from "connected" without
        // relying on the colour alone.
        const qreal stroke = qMax<qreal>(1.5, mark * 0.28);
        painter.setPen(QPen(color, stroke));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(markRect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2));
    } else {
        painter.setBrush(color);
        painter.drawEllipse(markRect);
    }
    painter.end();
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

ui::Scheme TrayIcon::panelScheme(ui::Scheme appScheme)
{
#if defined(Q_OS_WIN)
    const QSettings personalize(
        u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"_s,
        QSettings::NativeFormat);
    const QVariant light = personalize.value(u"SystemUsesLightTheme"_s);
    Q_UNUSED(appScheme);
    return light.isValid() && light.toInt() != 0 ? ui::Scheme::Light : ui::Scheme::Dark;
#else
    return appScheme;
#endif
}

QIcon TrayIcon::iconFor(AgentStatus status, ui::Scheme scheme)
{
    QIcon icon;
    for (const int size : kSizes) {
        icon.addPixmap(pixmap(status, scheme, size, 1));
        icon.addPixmap(pixmap(status, scheme, size, 2));
    }
    return icon;
}

QString TrayIcon::toolTipFor(AgentStatus status)
{
    return u"Tarvik · "_s + agentStatusText(status);
}

AgentStatus TrayIcon::status() const
{
    return agentStatus(_last.running, _last.connected);
}

void TrayIcon::_watchAgent()
{
    // The service is made again when the window retries after a library error.
    AgentService* agent = _host.agentService();
    if (agent == _agent)
        return;
    if (_agent)
        disconnect(_agent, nullptr, this, nullptr);
    _agent = agent;
    if (_agent)
        connect(_agent, &AgentService::changed, this, &TrayIcon::_onAgentChanged);
    _last = _agent ? AgentState{_agent->isRunning(), _agent->isConnected()} : AgentState{};
    _connectedThisRun = _last.running && _last.connected;
}

void TrayIcon::_onAgentChanged()
{
    if (!_agent)
        return;
    const AgentState now{_agent->isRunning(), _agent->isConnected()};
    // Most notifications are new log lines; they change nothing here.
    if (now == _last)
        return;
    Notice notice = noticeFor(_last, now, _connectedThisRun, _windowActive(), true);
    if (notice != Notice::None && !_settings.connectionNotices())
        notice = Notice::None;
    _connectedThisRun = now.running && (_connectedThisRun || now.connected);
    _last = now;
    _render();
    if (notice != Notice::None)
        _showMessage(noticeText(notice));
}

void TrayIcon::_render()
{
    const AgentStatus shown = status();
    _tray->setIcon(iconFor(shown, panelScheme(ui::Theme::instance()->scheme())));
    _tray->setToolTip(toolTipFor(shown));
    _toggle->setText(_last.running ? tr("停止") : tr("启动"));
    // Only the home screen has the button this item presses.
    _toggle->setEnabled(_host.canToggleAgent());
}

void TrayIcon::_onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (_windowActive())
        _window.hide();
    else
        _host.showAndRaise();
}

bool TrayIcon::_windowActive() const
{
    return _window.isVisible() && !_window.isMinimized() && _window.isActiveWindow();
}

void TrayIcon::_showMessage(const QString& text)
{
    _tray->showMessage(u"Tarvik"_s, text, QSystemTrayIcon::Information, 5000);
    emit messageShown(text);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &_window || event->type() != QEvent::Close || _quitting)
        return QObject::eventFilter(watched, event);
    const CloseOutcome outcome =
        closeOutcome(_trayAvailable(), _settings.minimizeToTray(), _settings.trayNoticeShown());
    if (!outcome.hide) {
        // The close goes on and, being the last window, ends the program as it always did.
        QApplication::setQuitOnLastWindowClosed(true);
        return false;
    }
    event->ignore();
    _window.hide();
    if (outcome.tellOnce) {
        _showMessage(tr("Tarvik 仍在后台运行，可从托盘图标打开或退出"));
        try {
            _settings.setTrayNoticeShown(true);
        } catch (const std::exception&) {
            // Not remembered: the message comes once more at the next close, nothing worse.
        }
    }
    return true;
}

void whenTrayAvailable(QObject* context, TrayIcon::Availability available,
                       std::chrono::milliseconds within, std::function<void(bool)> then,
                       std::chrono::milliseconds every)
{
    if (available()) {
        then(true);
        return;
    }
    auto* timer = new QTimer(context);
    timer->setInterval(every);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(
        timer, &QTimer::timeout, context,
        [timer, waited, within, available = std::move(available), then = std::move(then)] {
            const bool found = available();
            if (!found && !waited.hasExpired(within.count()))
                return;
            timer->stop();
            timer->deleteLater();
            then(found);
        });
    timer->start();
}

} // namespace tarvik
