// The screens as assistive technology sees them: every object in the accessible tree that offers
// an action does through that action exactly what a click does; controls are named and have the
// right roles; state changes are announced without moving the focus.
#include "pages/address_badges.h"
#include "pages/config_page.h"
#include "pages/error_page.h"
#include "pages/home_page.h"
#include "pages/log_page.h"
#include "pages/setting_row.h"
#include "pages/status_indicator.h"
#include "platform/app_constants.h"
#include "platform/autostart.h"
#include "services/agent_service.h"
#include "services/diagnostics.h"
#include "services/session.h"
#include "services/tarlib_ffi.h"
#include "support/download_server.h"
#include "support/login_env.h"
#include "support/memory_autostart.h"
#include "support/page_window.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"
#include "ui/badge.h"
#include "ui/button.h"
#include "ui/icon.h"
#include "ui/language.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

// Stands in for the console while the tests run: initTestCase passes it to
// setUrlOverridesForTesting, and cleanupTestCase takes the override away again. The websiteRow
// check compares with consoleBaseUrl() and not with this constant.
const QString kServer = u"http://127.0.0.1:9"_s;
const QString kAddress = u"192.0.2.7"_s;
// The agent's log on the log screen, and the filter typed over it.
const QStringList kLogLines{u"relay 1 ok"_s, u"relay 2 refused"_s, u"relay 3 ok"_s};
// Matches the second of kLogLines and neither of the others. The copyLogs and saveLogs rows spell
// out "relay 2 refused" themselves, so a change to the lines or the filter has to be made there
// too.
const QString kLogFilter = u"refused"_s;

// One screen on its own, with everything a check needs to look at.
struct Fixture {
    // Set by open() for the two login screens alone and null otherwise. error(), loginShows() and
    // selected() dereference it unchecked, so they belong in effects for those screens.
    std::unique_ptr<test::LoginEnv> login;
    // Filled for "settings" and "dialog" only, the screens whose update check needs a newer build
    // to find.
    std::optional<test::DownloadServer> downloads;
    // The order of the members from here to the agent is the order in which startAgent needs them:
    // the store, the session made from it, and the service made from the session and the settings.
    std::optional<MemoryPreferences> prefs;
    std::optional<Session> session;
    test::TempSettings settings;
    test::MemoryAutostart autostart;
    std::unique_ptr<AgentService> agent;
    // Empty on the login screens, which bring a window of their own. The other screens put their
    // page on its stack.
    std::optional<test::PageWindow> window;
    test::RecordingOpener opener;
    HomePage* home = nullptr;
    LogPage* logPage = nullptr;
    QTemporaryDir saveDir; // where the log screen's save goes
    // Raised, like retries, by callbacks that hold a plain pointer to this fixture, so the fixture
    // has to stay at one address. open() therefore hands it out in a unique_ptr.
    int logouts = 0;
    int retries = 0;
    // The login window, the whole page window, or just the dialog or the toast. A narrow root
    // keeps the page behind the dialog or the toast out of the action checks.
    QWidget* root = nullptr; // where the accessible tree of the screen starts

    // Left to themselves the members would go in reverse order of declaration, with opener and
    // saveDir before window. The pages were given things from both, and were built from the agent,
    // so the window goes first and the agent after it.
    ~Fixture()
    {
        window.reset();
        agent.reset();
        login.reset();
    }

    // Searches below root first and then the whole page window, since root may be only the dialog
    // or the toast. Gives null when neither holds a descendant of that name and type; root itself
    // is not considered.
    template <typename T = QWidget> T* find(const QString& name) const
    {
        T* found = root->findChild<T*>(name);
        if (!found && window)
            found = window->window.findChild<T*>(name);
        return found;
    }
    QString error() const { return login->error(); }
    bool loginShows(const char* name) const { return login->shown(name); }
    // Reads the state that assistive technology is given, not the button's own, so a tab that
    // looks chosen but does not report it fails the check.
    bool selected(const char* tab) const
    {
        return QAccessible::queryAccessibleInterface(login->tab(tab))->state().selected;
    }
    QList<ui::Dialog*> dialogs() const { return window->openDialogs(); }
};

// The language chosen outright, as on a first start: the system's may be either (English under
// Wine).
void resetSystemChoices()
{
    // The tests compare with the Chinese texts. Since rows that choose a language change it for
    // the whole process, init(), cleanupTestCase() and resetGeneralSettings() all come back here.
    ui::setLanguage(ui::Language::Chinese);
}

// The general settings as on a first start, so each screen begins from the same switches.
void resetGeneralSettings(Settings& settings)
{
    // These starting values are repeated in `switched` in table(), which treats connectionNotices
    // and minimizeToTray as on at first and the other switches as off. Change both places
    // together.
    settings.setConnectAtStart(false);
    settings.setConnectionNotices(true);
    settings.setMinimizeToTray(true);
    settings.setLanguage(ui::languageChoiceCode(ui::LanguageChoice::Chinese));
    // The line above sets the stored choice, this one the language in use. A language row opens
    // the settings screen twice, and without this its second pass would start in the language the
    // first one chose.
    resetSystemChoices();
}

// The agent service of a signed-in user, its configuration loaded.
void startAgent(Fixture& f)
{
    f.prefs.emplace();
    // The token has to be in the store before load() runs, as that is what makes the session a
    // signed-in one.
    f.prefs->values().insert(u"token"_s, u"tok"_s);
    f.session.emplace(*f.prefs);
    test::wait(f.session->load());
    // Periods of an hour keep the service's timers from ticking in the middle of a check. What a
    // screen needs from a poll is brought about by hand, as pollLogs does.
    f.agent = std::make_unique<AgentService>(*f.session, f.settings, std::chrono::hours(1),
                                             std::chrono::hours(1));
    // The configuration arrives in a later turn of the event loop, which qWaitFor keeps running. A
    // QVERIFY here would leave only this helper and let the test go on with a half-built screen,
    // so a failure ends the program instead.
    if (!QTest::qWaitFor([&] { return !f.agent->config().token.isEmpty(); }))
        qFatal("the agent configuration did not load");
}

// The agent writes kLogLines and the service takes them in, as on its timer's next tick.
void pollLogs(AgentService& agent)
{
    nlohmann::json lines = nlohmann::json::array();
    for (const QString& line : kLogLines)
        lines.push_back(line.toStdString());
    // The reply holds the lines and the offset after them: for the three lines, {"logs":["relay 1
    // ok","relay 2 refused","relay 3 ok"],"offset":3}. It is queued before the timer fires, since
    // the service asks during that tick.
    test::ScriptedAgent().queue(
        "GetLogs", QByteArray::fromStdString(
                       nlohmann::json{{"logs", lines}, {"offset", kLogLines.size()}}.dump()));
    // QTimer::timeout is a private signal that code outside the class cannot emit, so it is
    // invoked through the meta-object. On the same thread that is a direct call, which lets the
    // lines be checked right after it. The timer is found by its object name, which has to stay
    // "logTimer".
    auto* timer = agent.findChild<QTimer*>(u"logTimer"_s, Qt::FindDirectChildrenOnly);
    timer->metaObject()->method(timer->metaObject()->indexOfSignal("timeout()")).invoke(timer);
    if (agent.logs() != kLogLines)
        qFatal("the agent's log lines did not arrive");
}

// Builds the named screen: "login", "login-otp", "home", "settings" (with its diagnostics card),
// "dialog", "toast" (shown, the pointer elsewhere), "log" (its lines filtered) or "error".
std::unique_ptr<Fixture> open(const QString& screen)
{
    auto f = std::make_unique<Fixture>();
    // Covers "login" and "login-otp", and returns before a page window or an agent is made.
    if (screen.startsWith(u"login"_s)) {
        f->login = std::make_unique<test::LoginEnv>();
        f->root = f->login->open();
        // Qt reports a focus widget only for the active window, and the focus checks on these
        // screens depend on one.
        QApplication::setActiveWindow(f->root);
        if (screen == u"login-otp"_s)
            f->login->click(f->login->tab("otp"));
        return f;
    }
    f->window.emplace();
    if (screen == u"error"_s) {
        // The callback keeps the fixture's address and not `f`, because `f` is a local that is
        // moved out to the caller while the fixture stays where it is.
        Fixture* raw = f.get();
        f->window->stack->setRoot(
            new ErrorPage(u"无法启动"_s, u"请重试"_s, u"detail"_s, [raw] { ++raw->retries; }));
        f->root = &f->window->window;
        return f;
    }
    startAgent(*f);
    if (screen == u"log"_s) {
        pollLogs(*f->agent);
        // The page asks this function where to save. Answering with a fixed file lets saveLogs run
        // without a file dialog and tells its effect where to look.
        const QString savePath = f->saveDir.filePath(u"log.txt"_s);
        f->logPage =
            new LogPage(*f->agent, [savePath](QWidget*, const QString&) { return savePath; });
        // Pushed and not set as the root, so that there is something to go back to: the "back" row
        // expects a depth of 1 afterwards.
        f->window->stack->push(f->logPage);
        // With text in the filter the clear button is offered, which the clearFilter row needs,
        // and the page shows one line of the three.
        f->logPage->findChild<ui::TextField*>(u"logFilter"_s)->setText(kLogFilter);
        f->root = &f->window->window;
        return f;
    }
    if (screen == u"home"_s || screen == u"toast"_s) {
        Fixture* raw = f.get();
        // Logging out only raises a counter, and links go to the recording opener, so neither
        // action reaches outside the fixture.
        f->home = new HomePage(
            *f->agent, f->settings, f->autostart, [raw] { ++raw->logouts; }, f->opener.opener());
        f->window->stack->setRoot(f->home);
        f->home->findChild<AddressBadges*>()->setAddresses({kAddress});
        f->root = &f->window->window;
        // A widget added to a shown one shows in a later turn of the event loop.
        if (!QTest::qWaitFor([&] { return f->find(u"addressBadge"_s)->isVisible(); }))
            qFatal("the address badge did not show");
        // Nothing hovers the toast: its close control is reached as assistive technology
        // reaches it, not drawn.
        if (screen == u"toast"_s) {
            // The toast gets its Leave event by hand because the real pointer may happen to be
            // over it. namesAndRoles relies on the close button being hidden at this point.
            f->window->toasts->show(u"已复制 "_s + kAddress);
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(f->window->toasts->toast(), &leave);
            f->root = f->window->toasts->toast();
        }
        return f;
    }
    // The settings page over a bare root, with a download server that offers a newer build.
    resetGeneralSettings(f->settings);
    // The server and its version have to be in place before the update row is activated. 9.9.9 is
    // above the 1.2.3 that init() scripts for GetVersion, so the check finds an update and the
    // dialog opens.
    f->downloads.emplace();
    f->downloads->setVersionFile("9.9.9");
    // The agent passed last is the one the diagnosticsRow effect builds its expected report from.
    auto* page = new ConfigPage(
        f->settings, f->autostart, [] { return TarlibFFI::instance().getVersion(); },
        f->opener.opener(), f->agent.get());
    f->window->stack->push(page);
    f->root = &f->window->window;
    if (screen == u"dialog"_s) {
        // The dialog depends on the download server's answer, so it appears in a later turn and
        // has to be waited for. Exactly one must be open before it becomes the root.
        page->findChild<SettingRow*>(u"updateRow"_s)->activate();
        if (!QTest::qWaitFor([&] { return f->dialogs().size() == 1; }))
            qFatal("the update dialog did not open");
        f->root = f->dialogs().first();
    }
    return f;
}

// The action names include SetFocus where it is offered. everyActionIsInTheTable filters it out,
// and setFocusFocuses looks for it.
struct Actionable {
    // Empty for a control without an object name, which then shows up in everyActionIsInTheTable
    // as an entry such as "/Press" that no row matches.
    QString object;
    QStringList actions;
};

// The objects of the tree under `iface` that a user can see and that offer actions, in tree order.
void walk(QAccessibleInterface* iface, QList<Actionable>& out, QList<QAccessibleInterface*>* all)
{
    // An invisible object ends its whole branch, so nothing below a hidden parent is reported even
    // if it claims to be visible itself.
    if (!iface || !iface->isValid() || iface->state().invisible)
        return;
    // Takes every visible object, also those without actions such as labels and rows. Pass null
    // when only the actions matter.
    if (all)
        all->append(iface);
    if (QAccessibleActionInterface* actions = iface->actionInterface()) {
        const QStringList names = actions->actionNames();
        if (!names.isEmpty())
            out.append({iface->object()->objectName(), names});
    }
    // Children come after their parent, so the lists are in tree order and reach() finds the
    // outermost of several objects with one name.
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), out, all);
}

// The interfaces collected in `all` belong to Qt, which drops them with their objects. Use them
// only while the screen is open, and do not delete them.
QList<Actionable> actionables(QWidget* root, QList<QAccessibleInterface*>* all = nullptr)
{
    QList<Actionable> out;
    walk(QAccessible::queryAccessibleInterface(root), out, all);
    return out;
}

// The object of the screen's tree with that name: found through the tree, as a screen reader would.
QAccessibleInterface* reach(QWidget* root, const QString& name)
{
    QList<Actionable> ignored;
    QList<QAccessibleInterface*> all;
    walk(QAccessible::queryAccessibleInterface(root), ignored, &all);
    // The first match wins, so object names have to be unique on a screen. The result is null for
    // a name that is missing or hidden at this moment, which is why tests look again after a click
    // that reveals a field.
    for (QAccessibleInterface* iface : all)
        if (iface->object()->objectName() == name)
            return iface;
    return nullptr;
}

// The untranslated name Qt gives the action. It is the same in every interface language, so rows
// can compare it with actionNames() directly.
const QString& press()
{
    return QAccessibleActionInterface::pressAction();
}
const QString& toggle()
{
    return QAccessibleActionInterface::toggleAction();
}

// As with a mouse, before a click: the widget is scrolled into sight and the pointer goes over it
// (a toast's close control shows then). True once the widget is drawn where the pointer is: a
// page that grows a scroll bar is laid out again in a later turn.
bool pointAt(QWidget* widget)
{
    // Prepending while climbing puts the window first and the widget last, so the enter events
    // below go from the outside in, as Qt sends them for a real pointer. Each scroll area passed
    // on the way is moved to show the widget.
    QList<QWidget*> under;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        under.prepend(w);
        if (auto* area = qobject_cast<QScrollArea*>(w))
            area->ensureWidgetVisible(widget);
    }
    for (QWidget* w : under) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(w, &enter);
    }
    QWidget* window = widget->window();
    // childAt gives the deepest child at that point, which for a row may be a label inside it, so
    // descendants count as hits. Null, when nothing is there yet, counts as a miss, and the
    // caller's QTRY loop scrolls and points again.
    QWidget* hit = window->childAt(widget->mapTo(window, widget->rect().center()));
    return hit == widget || widget->isAncestorOf(hit);
}

// What every action of every screen must do, which is what a click on the object does.
struct Row {
    // One of the names open() knows. Together with object and action it has to match exactly what
    // the screen offers, or everyActionIsInTheTable fails.
    QString screen;
    QString object;
    QString action;
    // Polled until it is true, so it must have no side effects and may dereference only the
    // members open() fills for this screen.
    std::function<bool(const Fixture&)> effect;
};

const QList<Row>& table()
{
    // Built once, on the first call. actionDoesWhatAClickDoes carries indexes into this list from
    // its data function to the test, so its order must not change during a run.
    static const QList<Row> rows = [] {
        const auto passwordTab = [](const Fixture& f) {
            return f.loginShows("password") && !f.loginShows("code") && f.selected("password") &&
                   !f.selected("otp");
        };
        const auto otpTab = [](const Fixture& f) {
            return f.loginShows("code") && !f.loginShows("password") && f.selected("otp") &&
                   !f.selected("password");
        };
        QList<Row> r;
        // Eight rows: two actions on two screens for two tabs. On "login" the password tab is
        // chosen from the start, so its rows check that using a chosen tab leaves it chosen rather
        // than switching it off.
        for (const QString& action : {press(), toggle()}) {
            for (const QString& screen : {u"login"_s, u"login-otp"_s}) {
                r.append({screen, u"tab_password"_s, action, passwordTab});
                r.append({screen, u"tab_otp"_s, action, otpTab});
            }
        }
        // Nothing has been typed on a fresh screen, so submitting fails on the form's own check.
        // The error text proves that the button did its work without any server taking part.
        r.append({u"login"_s, u"submitPassword"_s, press(),
                  [](const Fixture& f) { return f.error() == u"请填写所有必填项"_s; }});
        r.append({u"login"_s, u"modeSwitch"_s, press(), [](const Fixture& f) {
                      return f.loginShows("name") &&
                             f.login->button("modeSwitch")->text() == u"已有账户？去登录"_s;
                  }});
        r.append({u"login-otp"_s, u"sendCode"_s, press(),
                  [](const Fixture& f) { return f.error() == u"请输入邮箱"_s; }});
        r.append({u"home"_s, u"settings"_s, press(), [](const Fixture& f) {
                      return f.window->stack->currentPage()->objectName() == u"configPage"_s;
                  }});
        r.append(
            {u"home"_s, u"logout"_s, press(), [](const Fixture& f) { return f.logouts == 1; }});
        // Checks the copied text as well as the toast. The clipboard is shared by the whole
        // process, which is why the test empties it after each pass.
        r.append({u"home"_s, u"addressBadge"_s, press(), [](const Fixture& f) {
                      return QGuiApplication::clipboard()->text() == kAddress &&
                             f.window->toasts->isVisible() &&
                             f.window->toasts->text() == u"已复制 "_s + kAddress;
                  }});
        r.append({u"home"_s, u"toggle"_s, press(),
                  [](const Fixture& f) { return f.agent->isRunning(); }});
        // open() pushes the settings page over a root, so the depth is 2 before and 1 after.
        r.append({u"settings"_s, u"back"_s, press(),
                  [](const Fixture& f) { return f.window->stack->depth() == 1; }});
        r.append({u"settings"_s, u"updateRow"_s, press(),
                  [](const Fixture& f) { return f.dialogs().size() == 1; }});
        r.append({u"settings"_s, u"websiteRow"_s, press(), [](const Fixture& f) {
                      return f.opener.opened->size() == 1 &&
                             f.opener.opened->front() == QUrl(consoleBaseUrl());
                  }});
        r.append({u"settings"_s, u"logsRow"_s, press(), [](const Fixture& f) {
                      return f.window->stack->currentPage()->objectName() == u"logPage"_s;
                  }});
        r.append({u"settings"_s, u"diagnosticsRow"_s, press(), [](const Fixture& f) {
                      return QGuiApplication::clipboard()->text() == diagnosticsReport(*f.agent) &&
                             f.window->toasts->isVisible() &&
                             f.window->toasts->text() == u"已复制"_s;
                  }});
        // The general card's switches and language segments: each sets what it names.
        const auto switched = [](const char* name) {
            // Keeps only the pointer to the name, so pass a string literal: the rows outlive the
            // function that builds them.
            return [name](const Fixture& f) {
                // The state a fresh settings screen starts from. connectionNoticesSwitch starts on
                // and passes once it is unchecked; autostartSwitch starts off and passes once it
                // is checked.
                const bool onAtFirst = QByteArray(name) == "connectionNoticesSwitch" ||
                                       QByteArray(name) == "minimizeToTraySwitch";
                return f.find<QAbstractButton>(QString::fromLatin1(name))->isChecked() != onAtFirst;
            };
        };
        // A switch offers Toggle alone: it has no other action than flipping.
        r.append({u"settings"_s, u"autostartSwitch"_s, toggle(), [switched](const Fixture& f) {
                      return switched("autostartSwitch")(f) && f.autostart.isEnabled();
                  }});
        r.append({u"settings"_s, u"connectAtStartSwitch"_s, toggle(), [switched](const Fixture& f) {
                      return switched("connectAtStartSwitch")(f) &&
                             f.settings.settings.connectAtStart();
                  }});
        r.append(
            {u"settings"_s, u"connectionNoticesSwitch"_s, toggle(), [switched](const Fixture& f) {
                 return switched("connectionNoticesSwitch")(f) &&
                        !f.settings.settings.connectionNotices();
             }});
        r.append({u"settings"_s, u"minimizeToTraySwitch"_s, toggle(), [switched](const Fixture& f) {
                      return switched("minimizeToTraySwitch")(f) &&
                             !f.settings.settings.minimizeToTray();
                  }});
        for (const QString& action : {press(), toggle()}) {
            for (const ui::LanguageChoice choice :
                 {ui::LanguageChoice::System, ui::LanguageChoice::Chinese,
                  ui::LanguageChoice::English}) {
                // The code also names the segment's object: tab_system, tab_zh_CN or tab_en.
                const QString code = ui::languageChoiceCode(choice);
                r.append(
                    {u"settings"_s, u"tab_"_s + code, action, [code, choice](const Fixture& f) {
                         // Exactly one segment may be selected. For "en" this means that tab_en
                         // reports it while tab_system and tab_zh_CN do not.
                         for (const QString& other : {u"system"_s, u"zh_CN"_s, u"en"_s}) {
                             auto* tab = f.find<QWidget>(u"tab_"_s + other);
                             if (QAccessible::queryAccessibleInterface(tab)->state().selected !=
                                 (other == code))
                                 return false;
                         }
                         // The choice is stored as it was made, but the language in use is the one
                         // it resolves to. For System that depends on the machine, so the expected
                         // language is computed and not written down.
                         return f.settings.settings.language() == code &&
                                ui::currentLanguage() == ui::resolveLanguage(choice);
                     }});
            }
        }
        // Closing is not enough: nothing may have been opened in the browser's place either.
        r.append({u"dialog"_s, u"later"_s, press(), [](const Fixture& f) {
                      return f.dialogs().isEmpty() && f.opener.opened->empty();
                  }});
        r.append({u"dialog"_s, u"download"_s, press(), [](const Fixture& f) {
                      return f.dialogs().isEmpty() && f.opener.opened->size() == 1 &&
                             f.opener.opened->front() == QUrl(f.downloads->archiveUrl());
                  }});
        r.append({u"toast"_s, u"toastClose"_s, press(),
                  [](const Fixture& f) { return !f.window->toasts->isVisible(); }});
        // The log screen shows the one line holding the filter.
        r.append({u"log"_s, u"back"_s, press(),
                  [](const Fixture& f) { return f.window->stack->depth() == 1; }});
        r.append({u"log"_s, u"copyLogs"_s, press(), [](const Fixture& f) {
                      return QGuiApplication::clipboard()->text() == u"relay 2 refused"_s &&
                             f.window->toasts->text() == u"已复制"_s;
                  }});
        // Until the file exists open() fails and the effect is simply tried again. The bytes are
        // compared unconverted, so the single filtered line has to end in a bare newline on
        // Windows too.
        r.append({u"log"_s, u"saveLogs"_s, press(), [](const Fixture& f) {
                      QFile saved(f.saveDir.filePath(u"log.txt"_s));
                      return saved.open(QIODevice::ReadOnly) &&
                             saved.readAll() == "relay 2 refused\n" &&
                             f.window->toasts->text() == u"已保存"_s;
                  }});
        r.append({u"log"_s, u"clearFilter"_s, press(), [](const Fixture& f) {
                      return f.find<ui::TextField>(u"logFilter"_s)->text().isEmpty() &&
                             f.logPage->visibleLines() == kLogLines;
                  }});
        r.append(
            {u"error"_s, u"retry"_s, press(), [](const Fixture& f) { return f.retries == 1; }});
        return r;
    }();
    return rows;
}

// A new screen needs its name here and a branch in open(). A name open() does not know falls
// through to the settings page instead of failing.
const QStringList kScreens{u"login"_s,  u"login-otp"_s, u"home"_s, u"settings"_s,
                           u"dialog"_s, u"toast"_s,     u"log"_s,  u"error"_s};

// The recorded announcements: what happened to which object, and its name at that moment.
struct Announcement {
    QString object;
    QAccessible::Event type;
    QString name;
};
// The update handler is a plain function without a context argument, so the list it fills has to
// be reachable globally. Null while no test is recording.
QList<Announcement>* g_events = nullptr;

void record(QAccessibleEvent* event)
{
    if (!g_events || !event->object())
        return;
    const auto type = event->type();
    // Focus and other events are dropped, which leaves the two kinds by which these widgets
    // announce a change.
    if (type != QAccessible::NameChanged && type != QAccessible::Alert)
        return;
    QAccessibleInterface* iface = event->accessibleInterface();
    // The name is read now because the object may be renamed before the test looks: the status
    // text passes through several names in one test.
    g_events->append(
        {event->object()->objectName(), type, iface ? iface->text(QAccessible::Name) : QString()});
}

// Object, kind and name must all match one event. Order and repetition are ignored, so clear the
// list before the step whose announcements are being checked.
bool announced(const QList<Announcement>& events, const QString& object, QAccessible::Event type,
               const QString& name)
{
    for (const Announcement& a : events)
        if (a.object == object && a.type == type && a.name == name)
            return true;
    return false;
}

} // namespace

// The slots share one scripted agent and one set of overrides, made once for the run, while each
// screen is opened afresh through open(). table() is the common reference: one test compares it
// with what the screens offer, another carries out its rows.
class TestAccessibility final : public QObject {
    Q_OBJECT

private:
    // Optional because it may be made only after initTestCase has pointed TarlibFFI at the
    // scripted library, which is later than this object's construction.
    std::optional<test::ScriptedAgent> _agent;
    std::optional<test::RefusingDownloadServer> _noDownloads;

private slots:
    void initTestCase()
    {
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
        setUrlOverridesForTesting({kServer, {}});
        _noDownloads.emplace();
        // As if a screen reader had arrived: only then does Qt hand out its events.
        QPlatformAccessibility* platform =
            QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true);
    }

    void cleanupTestCase()
    {
        // Undoes initTestCase in reverse: the download server, made after the URL override, goes
        // before it.
        resetSystemChoices();
        _noDownloads.reset();
        setUrlOverridesForTesting({});
    }

    void init()
    {
        resetSystemChoices();
        _agent->reset();
        // The version appears in two places: versionRow must show it in namesAndRoles, and the
        // update check compares it with the download server's 9.9.9.
        _agent->setDefault("GetVersion", "1.2.3");
    }

    // Every object with an action on every screen has its row in the table, and no row names an
    // object the screen does not offer: a new control cannot slip past the action checks.
    void everyActionIsInTheTable_data()
    {
        QTest::addColumn<QString>("screen");
        for (const QString& screen : kScreens)
            QTest::newRow(qPrintable(screen)) << screen;
    }

    // Both sides become sorted "object/action" lists, for "home" addressBadge/Press, logout/Press,
    // settings/Press and toggle/Press. Since they are lists and not sets, a second control with
    // the same name is a mismatch as well.
    void everyActionIsInTheTable()
    {
        QFETCH(QString, screen);
        auto f = open(screen);
        QStringList offered;
        for (const Actionable& a : actionables(f->root)) {
            for (const QString& action : a.actions)
                if (action != QAccessibleActionInterface::setFocusAction())
                    offered << a.object + u'/' + action;
        }
        QStringList expected;
        for (const Row& row : table())
            if (row.screen == screen)
                expected << row.object + u'/' + row.action;
        offered.sort();
        expected.sort();
        QVERIFY2(offered == expected, qPrintable(u"offered: "_s + offered.join(u", "_s) +
                                                 u"\nin the table: "_s + expected.join(u", "_s)));
    }

    // The accessible action and a click, each on a fresh screen, lead to the same outcome.
    void actionDoesWhatAClickDoes_data()
    {
        QTest::addColumn<int>("index");
        // Only the index travels through the data column, since a Row holds a function. The tag is
        // made of the row's parts: index 0 is "login tab_password Press".
        for (qsizetype i = 0; i < table().size(); ++i) {
            const Row& row = table()[i];
            QTest::addRow("%s %s %s", qPrintable(row.screen), qPrintable(row.object),
                          qPrintable(row.action))
                << int(i);
        }
    }

    void actionDoesWhatAClickDoes()
    {
        QFETCH(int, index);
        const Row& row = table()[index];
        {
            // The braces close this fixture before the second one opens, so the click does not
            // find the state that the action left behind.
            auto f = open(row.screen);
            QAccessibleInterface* iface = reach(f->root, row.object);
            QVERIFY2(iface, "not in the accessible tree");
            QAccessibleActionInterface* actions = iface->actionInterface();
            QVERIFY(actions);
            QVERIFY(actions->actionNames().contains(row.action));
            actions->doAction(row.action);
            // Some effects need further turns of the event loop, such as the update dialog that
            // waits for the download server.
            QTRY_VERIFY2(row.effect(*f), "the accessible action did not do what it should");
        }
        // Otherwise the text copied by the action would still be there and the click would pass
        // without copying anything.
        QGuiApplication::clipboard()->clear();
        {
            auto f = open(row.screen);
            auto* widget = qobject_cast<QWidget*>(reach(f->root, row.object)->object());
            QTRY_VERIFY2(pointAt(widget), "the widget is not in sight");
            // Clicks the centre, the same point that pointAt has just found to be covered by this
            // widget or a child of it.
            QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
            QTRY_VERIFY2(row.effect(*f), "a click did not do what the table says");
        }
        QGuiApplication::clipboard()->clear();
    }

    // SetFocus, wherever offered, puts the keyboard focus on the object.
    void setFocusFocuses_data() { everyActionIsInTheTable_data(); }

    void setFocusFocuses()
    {
        QFETCH(QString, screen);
        auto f = open(screen);
        QList<Actionable> found = actionables(f->root);
        int focusable = 0;
        for (const Actionable& a : found) {
            if (!a.actions.contains(QAccessibleActionInterface::setFocusAction()))
                continue;
            ++focusable;
            QAccessibleInterface* iface = reach(f->root, a.object);
            iface->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
            QCOMPARE(QApplication::focusWidget(), iface->object());
        }
        // Without this the test would pass on a screen that offers SetFocus nowhere, as the loop
        // would then check nothing.
        QVERIFY(focusable > 0);
    }

    // Roles and names as a screen reader reads them.
    void namesAndRoles()
    {
        {
            auto f = open(u"login"_s);
            QAccessibleInterface* tabs = reach(f->root, u"tabSwitch"_s);
            QCOMPARE(tabs->role(), QAccessible::PageTabList);
            QCOMPARE(tabs->childCount(), 2);
            QCOMPARE(tabs->child(0)->role(), QAccessible::PageTab);
            QCOMPARE(tabs->child(0)->text(QAccessible::Name), u"密码登录"_s);
            QCOMPARE(tabs->child(1)->text(QAccessible::Name), u"验证码登录"_s);
            QVERIFY(tabs->child(0)->state().selected);
            QVERIFY(!tabs->child(1)->state().selected);
            QVERIFY(tabs->child(1)->state().selectable);

            const QList<std::pair<QString, QString>> fields{{u"email"_s, u"邮箱地址"_s},
                                                            {u"password"_s, u"密码"_s}};
            for (const auto& [object, name] : fields) {
                QAccessibleInterface* field = reach(f->root, object);
                QCOMPARE(field->role(), QAccessible::EditableText);
                QCOMPARE(field->text(QAccessible::Name), name);
            }
            // Fields that are not showing are left out by walk(), so each form is brought up with
            // a click before its field can be reached. The same goes for the error line, which the
            // empty e-mail address calls up below.
            f->login->click(f->login->button("modeSwitch"));
            QCOMPARE(reach(f->root, u"name"_s)->text(QAccessible::Name), u"姓名"_s);
            f->login->click(f->login->tab("otp"));
            QCOMPARE(reach(f->root, u"code"_s)->text(QAccessible::Name), u"6位验证码"_s);

            f->login->click(f->login->button("sendCode"));
            QAccessibleInterface* error = reach(f->root, u"errorLine"_s);
            QCOMPARE(error->role(), QAccessible::AlertMessage);
            QCOMPARE(error->text(QAccessible::Name), u"请输入邮箱"_s);
            QCOMPARE(error->childCount(), 0); // its icon is decoration
        }
        {
            auto f = open(u"home"_s);
            QAccessibleInterface* indicator = reach(f->root, u"statusIndicator"_s);
            QCOMPARE(indicator->role(), QAccessible::Graphic);
            QCOMPARE(indicator->text(QAccessible::Name), u"未连接"_s);
            // The indicator reads as one graphic: whatever it is drawn from must not turn up as
            // objects of its own.
            QCOMPARE(indicator->childCount(), 0);
            QCOMPARE(reach(f->root, u"settings"_s)->text(QAccessible::Name), u"设置"_s);
            QCOMPARE(reach(f->root, u"logout"_s)->text(QAccessible::Name), u"退出登录"_s);
            QAccessibleInterface* badge = reach(f->root, u"addressBadge"_s);
            QCOMPARE(badge->role(), QAccessible::Button);
            QCOMPARE(badge->text(QAccessible::Name), kAddress);
            // The contrast to the address badge: this one offers nothing to do, so it must not be
            // presented as a button.
            QCOMPARE(reach(f->root, u"serverBadge"_s)->role(), QAccessible::StaticText);
        }
        {
            auto f = open(u"settings"_s);
            QAccessibleInterface* version = reach(f->root, u"versionRow"_s);
            QCOMPARE(version->role(), QAccessible::StaticText);
            QCOMPARE(version->text(QAccessible::Name), u"当前版本"_s);
            QCOMPARE(version->text(QAccessible::Description), u"1.2.3"_s);
            QAccessibleInterface* update = reach(f->root, u"updateRow"_s);
            QCOMPARE(update->role(), QAccessible::Button);
            QCOMPARE(update->text(QAccessible::Name), u"检查更新"_s);
            QCOMPARE(update->childCount(), 0);
            QCOMPARE(reach(f->root, u"back"_s)->text(QAccessible::Name), u"返回"_s);
            // A row of the general card reads as one object whose one child is its own
            // control, named like the row, so that it is reached without the keyboard focus.
            const QList<std::pair<QString, QString>> rows{
                {u"autostart"_s, u"开机自启动"_s},
                {u"connectAtStart"_s, u"启动时自动连接"_s},
                {u"connectionNotices"_s, u"连接状态通知"_s},
                {u"minimizeToTray"_s, u"关闭窗口时最小化到托盘"_s},
                {u"language"_s, u"语言"_s}};
            // Each name gives two object names: "autostart" stands for autostartRow and
            // autostartSwitch.
            for (const auto& [name, label] : rows) {
                QAccessibleInterface* row = reach(f->root, name + u"Row"_s);
                QVERIFY2(row, qPrintable(name));
                QCOMPARE(row->text(QAccessible::Name), label);
                QCOMPARE(row->childCount(), 1);
                QAccessibleInterface* control = row->child(0);
                QCOMPARE(control->object()->objectName(), name + u"Switch"_s);
                QCOMPARE(control->text(QAccessible::Name), label);
                // The tree has to agree in both directions, from the row down to its control and
                // from the control back up, because a screen reader moves either way.
                QCOMPARE(row->indexOfChild(control), 0);
                QCOMPARE(control->parent()->object(), row->object());
            }
            QAccessibleInterface* languages = reach(f->root, u"languageSwitch"_s);
            QCOMPARE(languages->role(), QAccessible::PageTabList);
            QCOMPARE(languages->childCount(), 3);
        }
        {
            // Offered while nothing draws it: the pointer is not over the toast.
            auto f = open(u"toast"_s);
            QAccessibleInterface* close = reach(f->root, u"toastClose"_s);
            QCOMPARE(close->role(), QAccessible::Button);
            QCOMPARE(close->text(QAccessible::Name), u"关闭"_s);
            // The hidden state is checked on the widget itself, to show that the object reached
            // above was offered although nothing was drawn.
            QVERIFY(f->window->toasts->toast()->closeButton()->isHidden());
        }
        {
            auto f = open(u"log"_s);
            QAccessibleInterface* clear = reach(f->root, u"clearFilter"_s);
            QCOMPARE(clear->role(), QAccessible::Button);
            QCOMPARE(clear->text(QAccessible::Name), u"清除筛选"_s);
            // The search icon before the text is decoration: the clear button is the field's
            // one part.
            QAccessibleInterface* filter = reach(f->root, u"logFilter"_s);
            QList<QObject*> parts;
            for (int i = 0; i < filter->childCount(); ++i) {
                // Skips children the tree marks as invisible, by the same rule as walk().
                if (!filter->child(i)->state().invisible)
                    parts << filter->child(i)->object();
            }
            QCOMPARE(parts, QList<QObject*>{clear->object()});
            // With nothing to clear it is not offered: Qt keeps it there, transparent.
            f->find<ui::TextField>(u"logFilter"_s)->clear();
            // Asks the interface found earlier, since reach() no longer finds an invisible object.
            QVERIFY(clear->state().invisible);
        }
        // On every screen: each control is named, and no icon is an object of its own.
        for (const QString& screen : kScreens) {
            auto f = open(screen);
            QList<QAccessibleInterface*> all;
            // The actions are not needed here; the call is made for the list of all visible
            // objects.
            actionables(f->root, &all);
            for (QAccessibleInterface* iface : all) {
                const QByteArray what =
                    screen.toUtf8() + ' ' + iface->object()->objectName().toUtf8();
                QVERIFY2(!qobject_cast<ui::IconLabel*>(iface->object()), what.constData());
                const auto role = iface->role();
                // Only roles that a user operates or types into need a name here; a plain
                // container may go without one.
                if (role == QAccessible::Button || role == QAccessible::PageTab ||
                    role == QAccessible::EditableText)
                    QVERIFY2(!iface->text(QAccessible::Name).isEmpty(), what.constData());
            }
        }
    }

    // The status, the error line and a toast are announced by the widgets that change, and
    // none of it takes the keyboard focus away.
    void stateChangesAreAnnounced()
    {
        QList<Announcement> events;
        g_events = &events;
        const auto previous = QAccessible::installUpdateHandler(&record);
        // Runs on every way out, including the early return of a failed check, and before `events`
        // is destroyed, since it is declared later. Otherwise the handler would go on writing to a
        // list that is gone.
        const auto restore = qScopeGuard([&] {
            QAccessible::installUpdateHandler(previous);
            g_events = nullptr;
        });

        {
            // The connected state comes from the status poll: a short period brings it.
            MemoryPreferences prefs;
            prefs.values().insert(u"token"_s, u"tok"_s);
            Session agentSession(prefs);
            test::wait(agentSession.load());
            test::TempSettings settings;
            test::MemoryAutostart autostart;
            // Built by hand and not through open(), whose period of an hour would keep the
            // connected state from arriving. Here the status is polled every 20 ms.
            AgentService agent(agentSession, settings, std::chrono::milliseconds(20),
                               std::chrono::hours(1));
            QTRY_VERIFY(!agent.config().token.isEmpty());
            test::PageWindow window;
            auto* home = new HomePage(
                agent, settings, autostart, [] {}, [](const QUrl&) {});
            window.stack->setRoot(home);
            auto* toggle = home->findChild<ui::Button*>(u"toggle"_s);
            // The focus has to have settled first, as the later checks show that it is still on
            // this button.
            QTRY_COMPARE(QApplication::focusWidget(), toggle);
            // Scripted before start(), so that the polls find an agent that runs but is not
            // connected, which the page shows as connecting.
            _agent->setDefault("GetStatus", R"({"running":true,"connected":false})");
            events.clear();
            test::wait(agent.start());
            QVERIFY(announced(events, u"statusText"_s, QAccessible::NameChanged, u"连接中..."_s));
            QVERIFY(
                announced(events, u"statusIndicator"_s, QAccessible::NameChanged, u"连接中..."_s));
            // The next poll picks this up, so the check after it waits, while the one after
            // start() does not need to.
            _agent->setDefault("GetStatus", R"({"running":true,"connected":true})");
            QTRY_VERIFY(announced(events, u"statusText"_s, QAccessible::NameChanged, u"已连接"_s));
            (void)agent.stop();
            // Checked without waiting: the page must already show the stopped state when stop()
            // returns, although its task is not awaited.
            QVERIFY(announced(events, u"statusText"_s, QAccessible::NameChanged, u"未连接"_s));
            QVERIFY(announced(events, u"statusIndicator"_s, QAccessible::NameChanged, u"未连接"_s));
            QCOMPARE(QApplication::focusWidget(), toggle);

            events.clear();
            home->findChild<AddressBadges*>()->setAddresses({kAddress});
            // Several badges may share this object name, so the text decides which one is
            // activated. activate() is called directly, with no click that might move the focus.
            for (ui::Badge* badge : home->findChildren<ui::Badge*>(u"addressBadge"_s))
                if (badge->text() == kAddress)
                    badge->activate();
            QVERIFY(announced(events, u"toast"_s, QAccessible::Alert, u"已复制 "_s + kAddress));
            QCOMPARE(QApplication::focusWidget(), toggle);
            agent.dispose();
        }
        {
            auto f = open(u"login"_s);
            auto* email = f->login->field("email");
            // The form puts the focus here by itself. Waiting for it gives the last check a known
            // starting point: the error must be announced while the focus stays in the field.
            QTRY_COMPARE(QApplication::focusWidget(), email);
            events.clear();
            f->login->click(f->login->button("submitPassword"));
            QVERIFY(announced(events, u"errorLine"_s, QAccessible::Alert, u"请填写所有必填项"_s));
            QCOMPARE(QApplication::focusWidget(), email);
        }
    }
};

// The include below is needed because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
