#include "app_shell.h"

#include "platform/autostart.h"
#include "platform/single_instance.h"
#include "services/proxy_auth.h"
#include "services/session.h"
#include "services/settings.h"
#include "tarvik_app.h"
#include "tray_icon.h"
#include "ui/icon.h"
#include "ui/language.h"
#include "ui/theme.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <chrono>
#include <functional>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

// The window's size at start; the user may make it smaller down to TarvikApp::kMinimumSize.
constexpr QSize kStartSize{960, 640};
// How long a start at login waits for the desktop's tray before the window shows after all.
constexpr std::chrono::seconds kTrayWait{10};

// Calls `then` once, on the event loop just after `widget` was painted for the first time, so
// that what it does never delays the first picture.
class FirstPaintWatcher final : public QObject {
public:
    FirstPaintWatcher(QWidget* widget, std::function<void()> then)
        : QObject(widget), _widget(widget), _then(std::move(then))
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == _widget && event->type() == QEvent::Paint) {
            _widget->removeEventFilter(this);
            // Queued: the paint finishes and reaches the screen first.
            QMetaObject::invokeMethod(
                _widget, [then = std::move(_then)] { then(); }, Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    QWidget* _widget;
    std::function<void()> _then;
};

} // namespace

AppShell::AppShell(QStringList arguments, Options options)
    : _arguments(std::move(arguments)), _options(std::move(options))
{
}

AppShell::AppShell(QStringList arguments) : AppShell(std::move(arguments), Options{}) {}

AppShell::~AppShell() = default;

void AppShell::nameApplication()
{
    QApplication::setApplicationName(u"Tarvik"_s);
    QApplication::setOrganizationName(u"Tarvik"_s);
    QApplication::setApplicationDisplayName(u"Tarvik"_s);
    hideProxyUsersInQtMessages();
}

bool AppShell::start()
{
    // Two copies would drive the same agent; a second launch only brings the first to the front.
    _instance = std::make_unique<SingleInstance>(_options.instanceKey);
    if (!_instance->claim())
        return false;

    // The user's plain settings and the credential store the session keeps itself in, handed
    // to the root and from there to whoever needs them.
    _settings = std::make_unique<Settings>(_options.settingsFile);
    if (!_options.preferences)
        _ownStore = Session::openSystemStore();

    // The chosen language (Chinese until the user picks another) speaks from the first window on.
    ui::setLanguage(ui::resolveLanguage(ui::languageChoiceFromCode(_settings->language())));

    TarvikAppDependencies dependencies;
    dependencies.preferences = _options.preferences ? _options.preferences : _ownStore.get();
    dependencies.settings = _settings.get();
    dependencies.autostart = _options.autostart ? _options.autostart : &Autostart::system();
    _window = std::make_unique<TarvikApp>(std::move(dependencies));
    TarvikApp* window = _window.get();
    ui::Theme* theme = ui::Theme::instance();
    const auto applyIcon = [window, theme] {
        window->setWindowIcon(ui::icon(u"shield"_s, theme->color(ui::Role::Primary)));
    };
    applyIcon();
    QObject::connect(theme, &ui::Theme::changed, window, applyIcon);
    QObject::connect(_instance.get(), &SingleInstance::activationRequested, window,
                     &TarvikApp::showAndRaise);
    // Asked to quit: ends the way the tray's "退出" does (the window and the agent service
    // go first; the asker learns of the end when the instance goes, last).
    QObject::connect(_instance.get(), &SingleInstance::quitRequested, qApp,
                     [] { QCoreApplication::exit(0); });
    window->resize(kStartSize);

    // A start at login (--minimized) stays in the tray; without one there is no way back to a
    // hidden window, so the window shows.
    if (_arguments.contains(u"--minimized"_s)) {
        window->start();
        _createTray();
        // The panel may register its tray a moment after the programs that start with the
        // session: wait for it a while before the window shows after all.
        whenTrayAvailable(window, &QSystemTrayIcon::isSystemTrayAvailable, kTrayWait,
                          [window](bool found) {
                              if (!found)
                                  window->show();
                          });
    } else {
        window->show();
        // The icon follows the first picture of the window rather than delaying it. It is
        // made even without a tray now: a panel that appears later still gets it.
        new FirstPaintWatcher(window, [this] { _createTray(); });
    }
    return true;
}

void AppShell::_createTray()
{
    _tray = std::make_unique<TrayIcon>(*_window, *_settings);
}

} // namespace tarvik
