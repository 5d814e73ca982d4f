// The login screen in the states worth looking at, each against a scripted console of its own
// so the pictures never depend on a real console.
#include "gallery.h"

#include "http_server/scripted_http_server.h"
#include "pages/login_logo.h"
#include "pages/login_page.h"
#include "platform/app_constants.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "tarvik_app.h"
#include "ui/alert.h"
#include "ui/button.h"
#include "ui/text_field.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <functional>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

using Script = std::function<void(test::ScriptedHttpServer&)>;

// Each sheet pairs a render function with a settle function. Rendering goes through loginPage,
// which fetches the console kept for that sheet name, or creates and scripts one, and builds a
// LoginPage on its ApiService. Settling happens later, on the shown page: it fills fields, clicks,
// and pumps the event loop until the wanted state appears, because the HTTP exchange runs through
// that same loop. Replies therefore have to be scripted before the page exists, and a console
// keeps its script for all later pictures of its sheet.
struct GalleryConsole {
    test::ScriptedHttpServer server;
    MemoryPreferences prefs;
    // Members are initialised in declaration order, and the session is constructed from prefs, so
    // prefs has to stay above it.
    Session session{prefs};
    // A pointer, because the service can only be built once the server's address is known and the
    // URL override is in place.
    std::unique_ptr<ApiService> api;
};

// One console per sheet, shared by its light and dark picture. They live until the gallery
// exits on purpose: a picture's page is deleted while a held request may still be in flight,
// and the flow awaiting it needs its ApiService.
GalleryConsole& consoleFor(const QString& sheet, const Script& script)
{
    static std::map<QString, GalleryConsole*> consoles;
    // A reference into the map: the first lookup of a name inserts a null pointer, and the
    // assignment below fills that same slot. Later pictures of the sheet find it set and skip the
    // scripting.
    GalleryConsole*& console = consoles[sheet];
    if (!console) {
        console = new GalleryConsole;
        // The override is process-wide and covers only the construction of ApiService, which is
        // where the console's address has to be picked up. Clearing it right after keeps it from
        // reaching the services of other sheets.
        setUrlOverridesForTesting({console->server.url(), QString()});
        console->api = std::make_unique<ApiService>(console->session, nullptr);
        setUrlOverridesForTesting({});
        script(console->server);
    }
    return *console;
}

QWidget* loginPage(const QString& sheet, const Script& script)
{
    GalleryConsole& console = consoleFor(sheet, script);
    auto* page = new LoginPage(
        *console.api, [] {}, std::chrono::hours(1));
    page->setAutoFillBackground(true);
    page->resize(520, 860);
    // This exact minimum size is also what makes main() take the second picture at the smallest
    // size.
    page->setMinimumSize(TarvikApp::kMinimumSize);
    return page;
}

// Returns at once if the condition already holds, otherwise polls for up to five seconds. A
// timeout is not reported; the picture then shows whatever state the page has reached.
void waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Lets the configuration (404 from an unscripted console) arrive and be applied.
void settleDefaults(QWidget*)
{
    // There is no condition to watch here, so the full 150 ms always pass.
    QDeadlineTimer deadline(150);
    while (!deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Yields null unless both the object name and the type match. Callers use the result unchecked, so
// renaming a widget on the page means changing the name here too.
template <typename T> T* child(QWidget* page, const char* name)
{
    return page->findChild<T*>(QString::fromLatin1(name));
}

void type(QWidget* page, const char* field, const QString& text)
{
    child<ui::TextField>(page, field)->setText(text);
}

// These constants must stay above the registrations: objects in one source file are initialised in
// order, and some registrations copy the strings while they are being constructed.
const QByteArray kJson = "application/json";
const QString kDescription = u"为团队提供安全、稳定的中继连接"_s;
const QString kNotice = u"系统将于今晚 23:00 维护，届时连接可能短暂中断。"_s;
const QString kRefusal = u"邮箱或密码错误"_s;

const QByteArray kLogo = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<rect width="64" height="64" fill="#2563eb"/>
<path d="M16 40 L28 22 L36 34 L42 26 L50 40 Z" fill="#ffffff"/>
<circle cx="44" cy="20" r="4" fill="#ffffff"/></svg>)";

const gallery::Registration defaults{
    {u"login-defaults"_s,
     [](ui::Scheme) { return loginPage(u"login-defaults"_s, [](test::ScriptedHttpServer&) {}); },
     &settleDefaults}};

const gallery::Registration branded{
    {u"login-branded"_s,
     [](ui::Scheme) {
         return loginPage(u"login-branded"_s, [](test::ScriptedHttpServer& server) {
             // The texts are pasted into the JSON without escaping, so they must not contain
             // double quotes or backslashes. The logo address points back at this same console,
             // which serves it through the second reply.
             const QByteArray config = R"({"SITE_NAME":"Northwind Relay","SITE_DESCRIPTION":")" +
                                       kDescription.toUtf8() + R"(","NOTICE":")" +
                                       kNotice.toUtf8() + R"(","LOGO_URL":")" +
                                       server.url().toUtf8() + R"(/logo.svg"})";
             server.reply("GET", "/api/system/config/site",
                          {.status = 200, .body = config, .contentType = kJson});
             server.reply("GET", "/logo.svg",
                          {.status = 200, .body = kLogo, .contentType = "image/svg+xml"});
         });
     },
     [](QWidget* page) {
         // The logo is the last link in the chain, since its address arrives with the
         // configuration; once it shows as SVG, both replies have been handled.
         waitUntil(
             [page] { return child<LoginLogo>(page, "logo")->shown() == LoginLogo::Shown::Svg; });
     },
     {kDescription, kNotice}}};

const gallery::Registration registration{
    {u"login-register"_s,
     [](ui::Scheme) { return loginPage(u"login-register"_s, [](test::ScriptedHttpServer&) {}); },
     [](QWidget* page) {
         settleDefaults(page);
         child<ui::Button>(page, "modeSwitch")->click();
         type(page, "email", u"ann@example.com"_s);
         type(page, "name", u"Ann Lee"_s);
     }}};

const gallery::Registration countdown{
    {u"login-countdown"_s,
     [](ui::Scheme) {
         return loginPage(u"login-countdown"_s, [](test::ScriptedHttpServer& server) {
             server.reply("POST", "/api/auth/email-otp/send-verification-otp",
                          {.status = 200, .body = "{}", .contentType = kJson});
         });
     },
     [](QWidget* page) {
         settleDefaults(page);
         child<QPushButton>(page, "tab_otp")->click();
         type(page, "email", u"ann@example.com"_s);
         child<ui::Button>(page, "sendCode")->click();
         // The label reads "60s" only once the reply has arrived and the countdown has started, so
         // waiting for that exact text catches its first value.
         waitUntil([page] { return child<ui::Button>(page, "sendCode")->text() == u"60s"_s; });
         type(page, "code", u"4711"_s);
     }}};

const gallery::Registration busy{
    {u"login-busy"_s,
     [](ui::Scheme) {
         return loginPage(u"login-busy"_s, [](test::ScriptedHttpServer& server) {
             // The held reply keeps the sign-in request pending, so the page is still busy when
             // the picture is taken.
             server.reply("POST", "/api/auth/sign-in/email",
                          {.status = 200, .body = "{}", .contentType = kJson, .hold = true});
         });
     },
     [](QWidget* page) {
         settleDefaults(page);
         type(page, "email", u"ann@example.com"_s);
         type(page, "password", u"secret"_s);
         child<ui::Button>(page, "submitPassword")->click();
         waitUntil([page] { return !child<ui::Button>(page, "submitPassword")->isEnabled(); });
     }}};

const gallery::Registration error{
    {u"login-error"_s,
     [](ui::Scheme) {
         return loginPage(u"login-error"_s, [](test::ScriptedHttpServer& server) {
             server.reply("POST", "/api/auth/sign-in/email",
                          {.status = 401,
                           .body = R"({"message":")" + kRefusal.toUtf8() + R"("})",
                           .contentType = kJson});
         });
     },
     [](QWidget* page) {
         settleDefaults(page);
         type(page, "email", u"ann@example.com"_s);
         type(page, "password", u"wrong"_s);
         child<ui::Button>(page, "submitPassword")->click();
         // isVisible() is true only if the ancestors are shown as well, which holds because main()
         // shows the page before settling it.
         waitUntil([page] { return child<ui::Alert>(page, "errorLine")->isVisible(); });
     },
     {kRefusal}}};

} // namespace
