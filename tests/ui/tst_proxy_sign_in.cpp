// Signing in through a network proxy that wants Basic credentials, the whole program as the
// user meets it: the question comes up in a dialog over the window once the user signs in (not
// for the site configuration the login screen fetches by itself), comes again with the reason
// when the proxy refuses, and the remembered credentials outlive a log-out. The settings card
// "常规" names the proxy and forgets them. The system's own proxy setting points at the test
// proxy, the only way to the console's name.

#include "http_server/scripted_http_server.h"
#include "pages/general_card.h"
#include "pages/proxy_credentials_dialog.h"
#include "pages/setting_row.h"
#include "platform/autostart.h"
#include "services/http.h"
#include "services/proxy_auth.h"
#include "services/tarlib_ffi.h"
#include "support/app_driver.h"
#include "support/console_env.h"
#include "support/download_server.h"
#include "support/memory_autostart.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "support/temp_settings.h"
#include "support/test_proxy.h"
#include "tarvik_app.h"
#include "ui/alert.h"
#include "ui/button.h"
#include "ui/switch.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"

#include <QFile>
#include <QNetworkProxyFactory>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

const QString kConsoleHost = u"console.tarvik.test"_s;

ProxyCredentialsDialog* openDialog(QWidget& window)
{
    for (auto* dialog : window.findChildren<ProxyCredentialsDialog*>()) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

int openDialogCount(QWidget& window)
{
    int count = 0;
    for (auto* dialog : window.findChildren<ProxyCredentialsDialog*>())
        count += dialog->isVisible() ? 1 : 0;
    return count;
}

void answer(ProxyCredentialsDialog* dialog, const QString& user, const QString& password,
            bool remember)
{
    QTest::keyClicks(dialog->userField(), user);
    QTest::keyClicks(dialog->passwordField(), password);
    if (dialog->rememberSwitch()->isChecked() != remember)
        QTest::mouseClick(dialog->rememberSwitch(), Qt::LeftButton);
    QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
}

} // namespace

class TestProxySignIn final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> _agent;
    std::unique_ptr<test::TestProxy> _proxy;
    std::unique_ptr<test::SystemProxySetting> _setting;
    std::unique_ptr<test::ScriptedHttpServer> _console;
    std::unique_ptr<test::ConsoleUrlOverride> _url;
    QString _previousDownloads;

private slots:
    void initTestCase()
    {
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
        // The version the server names is this one: the check finds nothing newer to offer.
        _agent->setDefault("GetVersion", "1.2.3");
        _proxy = std::make_unique<test::TestProxy>();
        _proxy->resolve(kConsoleHost);
        _proxy->requireBasic(u"ann"_s, u"right"_s, u"Office"_s);
        // Windows' setting is read once per process: set before the first request, kept.
        _setting = std::make_unique<test::SystemProxySetting>(_proxy->address());
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        _console = std::make_unique<test::ScriptedHttpServer>();
        const QByteArray site =
            u"{\"SITE_NAME\":\"Behind\",\"LOGO_URL\":\"http://%1:%2/logo.svg\"}"_s.arg(kConsoleHost)
                .arg(_console->port())
                .toUtf8();
        _console->reply("GET", "/api/system/config/site",
                        {.status = 200, .body = site, .contentType = "application/json"});
        _console->reply("GET", "/logo.svg",
                        {.status = 200,
                         .body = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">)"
                                 R"(<rect width="8" height="8"/></svg>)",
                         .contentType = "image/svg+xml"});
        // The update check asks the same server, so it too is reached only through the proxy.
        _console->reply("GET", "/VERSION",
                        {.status = 200, .body = "1.2.3\n", .contentType = "text/plain"});
        _previousDownloads =
            test::pointDownloadsAt(u"http://%1:%2/"_s.arg(kConsoleHost).arg(_console->port()));
        _console->reply("POST", "/api/auth/sign-in/email",
                        {.status = 200,
                         .headers = {{"Set-Cookie", "sid=1; Path=/"}},
                         .body = "{}",
                         .contentType = "application/json"});
        _console->reply(
            "POST", "/api/node/group/local",
            {.status = 200, .body = R"({"token":"tok"})", .contentType = "application/json"});
        _url = std::make_unique<test::ConsoleUrlOverride>(
            u"http://%1:%2"_s.arg(kConsoleHost).arg(_console->port()));
    }

    void cleanupTestCase()
    {
        test::pointDownloadsAt(_previousDownloads);
        _url.reset();
        _console.reset();
        _setting.reset();
        _proxy.reset();
    }

    void signsInAfterOneQuestionAndKeepsTheCredentialsAtLogOut()
    {
        test::TempSettings settings;
        MemoryPreferences prefs;
        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.settings = &settings.settings;
        deps.agentStatusPeriod = 1h;
        deps.agentLogPeriod = 1h;
        deps.openUrl = [](const QUrl&) {};
        deps.toastHideAfter = 1h;
        // The program's own HTTP client, the one the settings page asks about. A queued slot
        // on each reply's end comes after the request's own wait has resumed and gone as far as
        // it can.
        int settled = 0;
        QObject counter;
        connect(
            &networkAccessManager(), &QNetworkAccessManager::finished, &counter,
            [&settled] { ++settled; }, Qt::QueuedConnection);
        TarvikApp app(deps);
        app.resize(720, 560);
        app.show();
        QTRY_COMPARE(app.screen(), TarvikApp::Screen::Login);
        // The site configuration the screen fetched by itself met the proxy and failed quietly:
        // its refusal has been dealt with, and nobody was asked.
        QTRY_VERIFY(_proxy->refusedCount() >= 1);
        QTRY_VERIFY(settled >= 1);
        QCOMPARE(openDialogCount(app), 0);
        QCOMPARE(_console->requestCount("GET", "/api/system/config/site"), 0);

        QVERIFY(test::typeInto(app, "email", u"a@example.com"_s));
        QVERIFY(test::typeInto(app, "password", u"secret"_s));
        QVERIFY(test::click(app, "submitPassword"));
        QTRY_VERIFY(openDialog(app));
        ProxyCredentialsDialog* first = openDialog(app);
        QVERIFY(first->text().contains(_proxy->address()));
        QVERIFY(first->text().contains(u"Office"_s));
        QCOMPARE(first->errorText(), QString());
        QVERIFY(!first->okButton()->isEnabled());
        answer(first, u"ann"_s, u"wrong"_s, false);

        // Refused: asked again, with the reason.
        QTRY_VERIFY(openDialog(app) && openDialog(app) != first);
        ProxyCredentialsDialog* second = openDialog(app);
        QCOMPARE(second->errorText(), u"网络代理拒绝了这个用户名或密码"_s);
        QCOMPARE(second->userField()->text(), QString());
        answer(second, u"ann"_s, u"right"_s, true);

        QTRY_COMPARE(app.screen(), TarvikApp::Screen::Home);
        QCOMPARE(openDialogCount(app), 0);
        const QString key = ProxyAuth::storeKey(_proxy->address());
        QTRY_VERIFY(prefs.values().contains(key));
        QVERIFY(prefs.values().value(key).contains(u"right"_s));

        // The settings card names the proxy and offers to forget what it holds.
        {
            test::MemoryAutostart autostart;
            QWidget page;
            GeneralCard card(settings, autostart, &page, &app.proxyAuth());
            QCOMPARE(card.proxyRow()->value(), u"经由 %1 连接控制台"_s.arg(_proxy->address()));
            QTRY_VERIFY(!card.forgetProxyButton()->isHidden());
        }
        // Remembered in the credential store only: the program's plain settings, which the
        // sign-in has just written, do not hold them.
        QFile plain(settings.path());
        QVERIFY2(plain.open(QIODevice::ReadOnly), qPrintable(settings.path()));
        const QByteArray written = plain.readAll();
        QVERIFY(!written.isEmpty());
        QVERIFY(!written.contains("right"));

        // The home screen's own update check, and then the one the user starts, go through
        // with what the proxy took, unasked.
        QTRY_COMPARE(_console->requestCount("GET", "/VERSION"), 1);
        const int versionChecks = 1;
        QVERIFY(test::click(app, "settings"));
        SettingRow* update = nullptr;
        QTRY_VERIFY((update = app.findChild<SettingRow*>(u"updateRow"_s)) && update->isVisible());
        update->activate();
        QTRY_COMPARE(_console->requestCount("GET", "/VERSION"), versionChecks + 1);
        QCOMPARE(openDialogCount(app), 0);
        QVERIFY(test::click(app, "back"));
        QTRY_VERIFY(test::child<QAbstractButton>(app, "logout"));

        // A log-out ends the session, not the machine's proxy credentials.
        QVERIFY(test::click(app, "logout"));
        QTRY_COMPARE(app.screen(), TarvikApp::Screen::Login);
        QVERIFY(!prefs.values().contains(u"token"_s));
        QVERIFY(prefs.values().contains(key));
        // The login screen's site configuration and its logo now come through the proxy too,
        // without a question.
        QTRY_COMPARE(_console->requestCount("GET", "/api/system/config/site"), 1);
        QTRY_COMPARE(_console->requestCount("GET", "/logo.svg"), 1);
        QCOMPARE(openDialogCount(app), 0);

        test::MemoryAutostart autostart;
        QWidget page;
        GeneralCard card(settings, autostart, &page, &app.proxyAuth());
        QTRY_VERIFY(!card.forgetProxyButton()->isHidden());
        card.forgetProxyButton()->click();
        QTRY_VERIFY(!prefs.values().contains(key));
        QVERIFY(card.forgetProxyButton()->isHidden());
    }

    void cancellingSaysWhichProxyWantsCredentials()
    {
        test::TempSettings settings;
        MemoryPreferences prefs;
        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.settings = &settings.settings;
        deps.agentStatusPeriod = 1h;
        deps.agentLogPeriod = 1h;
        // A client of its own: nothing the earlier test's client learned helps here.
        QNetworkAccessManager network;
        disableCookieJar(network);
        deps.network = &network;
        TarvikApp app(deps);
        app.resize(720, 560);
        app.show();
        QTRY_COMPARE(app.screen(), TarvikApp::Screen::Login);
        QVERIFY(test::typeInto(app, "email", u"a@example.com"_s));
        QVERIFY(test::typeInto(app, "password", u"secret"_s));
        QVERIFY(test::click(app, "submitPassword"));
        QTRY_VERIFY(openDialog(app));
        QTest::mouseClick(openDialog(app)->cancelButton(), Qt::LeftButton);

        auto* error = test::child<ui::Alert>(app, "errorLine");
        QTRY_VERIFY(error->isVisible());
        QVERIFY2(error->text().contains(_proxy->address()), qPrintable(error->text()));
        QVERIFY2(error->text().contains(u"需要用户名和密码"_s), qPrintable(error->text()));
        QCOMPARE(app.screen(), TarvikApp::Screen::Login);
        QCOMPARE(openDialogCount(app), 0);
    }

    void aDirectRouteIsNamedAsSuch()
    {
        test::TempSettings settings;
        // Loopback never goes through a proxy.
        test::ConsoleUrlOverride direct(_console->url());
        QNetworkAccessManager network;
        MemoryPreferences prefs;
        ProxyAuth auth(network, prefs);
        test::MemoryAutostart autostart;
        QWidget page;
        GeneralCard card(settings, autostart, &page, &auth);
        QCOMPARE(card.proxyRow()->value(), u"直接连接控制台"_s);
        QVERIFY(card.forgetProxyButton()->isHidden());
    }
};

QTEST_MAIN(TestProxySignIn)
#include "tst_proxy_sign_in.moc"
