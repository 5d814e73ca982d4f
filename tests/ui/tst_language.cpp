// The language: which one the system asks for, how the choice is kept, the settings row that
// changes it, and a change while screens are shown, which re-renders every text at once (and
// back again to exactly the Chinese it showed).

#include "http_server/scripted_http_server.h"
#include "pages/general_card.h"
#include "pages/login_page.h"
#include "platform/autostart.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "services/settings.h"
#include "services/tarlib_ffi.h"
#include "support/console_env.h"
#include "support/download_server.h"
#include "support/login_env.h"
#include "support/memory_autostart.h"
#include "support/page_window.h"
#include "support/scripted_agent.h"
#include "support/shown_texts.h"
#include "support/tarlib_ffi_peer.h"
#include "tarvik_app.h"
#include "tray_icon.h"
#include "ui/button.h"
#include "ui/language.h"
#include "ui/tab_switch.h"
#include "ui/toast_host.h"
#include "ui/url_opener.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

// Makes the enums known to QVariant, which carries them from the rows of the _data slots to
// QFETCH. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(ui::Language)
Q_DECLARE_METATYPE(ui::LanguageChoice)

namespace {

// Sets the language for the whole process and returns once the windows have been told, so callers
// can compare texts without waiting. Only LanguageChange events are delivered, for every receiver;
// other posted events stay queued.
void switchTo(ui::Language language)
{
    ui::setLanguage(language);
    // Windows hear of the change through posted events; deliver them now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

// Joins place and text into one string, so comparing two lists also notices a text that moved to
// another place or a changed order.
QStringList texts(const QList<test::ShownText>& shown)
{
    QStringList out;
    for (const test::ShownText& s : shown)
        out << s.where + u": "_s + s.text;
    return out;
}

// Switches the shown `root` to English and back. In English no text of its own is Chinese and
// each of `english` is among its texts; back in Chinese every text is what it was.
void checkLiveSwitch(QWidget* root, const QStringList& english, const QStringList& outside = {})
{
    // The program must be in Chinese on entry, because this list is what the last step compares
    // with. An empty list would let a root that shows nothing pass.
    const QStringList chinese = texts(test::shownTexts(root));
    QVERIFY(!chinese.isEmpty());

    switchTo(ui::Language::English);
    const QList<test::ShownText> shown = test::shownTexts(root);
    QStringList left;
    QStringList all;
    // An entry of `outside` excuses only a text equal to it as a whole; a longer text that merely
    // contains it is still reported.
    for (const test::ShownText& s : shown) {
        all << s.text;
        if (test::hasHan(s.text) && !outside.contains(s.text))
            left << s.where + u": "_s + s.text;
    }
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n')));
    for (const QString& text : english)
        QVERIFY2(all.contains(text), qPrintable(text + u" not in "_s + all.join(u" | "_s)));

    // A check that fails above returns from this function alone, with English still set; cleanup()
    // then puts Chinese back.
    switchTo(ui::Language::Chinese);
    QCOMPARE(texts(test::shownTexts(root)), chinese);
}

} // namespace

// One scripted agent serves the whole run, while the settings file is new for each test. The
// language belongs to the process, not to a window, so a test that leaves it changed relies on
// cleanup().
class TestLanguage final : public QObject {
    Q_OBJECT

private:
    // Empty until initTestCase() has chosen the library, hence the optional.
    std::optional<test::ScriptedAgent> _agent;
    // Declared before _settings, so at the end the settings go first and their folder after them.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<Settings> _settings;

private slots:
    void initTestCase()
    {
        // The library is chosen before the agent is created.
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
    }

    // Runs before every test and before every data row, so no stored choice carries over from one
    // row to the next. The folder comes first because the settings path is made from it.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _settings = std::make_unique<Settings>(_dir->filePath(u"settings.ini"_s));
        _agent->reset();
    }

    // Runs after a failed test too, so the next one starts in Chinese as its expected texts
    // assume.
    void cleanup() { switchTo(ui::Language::Chinese); }

    // In these rows English comes out only when every listed language is English: "en-US, en"
    // gives English, but "en-GB, zh-CN" and "de-DE, en-US" give Chinese, and so does an empty
    // list.
    void systemLanguage_data()
    {
        QTest::addColumn<QStringList>("uiLanguages");
        QTest::addColumn<ui::Language>("language");
        QTest::newRow("Chinese") << QStringList{u"zh-CN"_s} << ui::Language::Chinese;
        QTest::newRow("Traditional Chinese")
            << QStringList{u"zh-Hant-TW"_s} << ui::Language::Chinese;
        QTest::newRow("English") << QStringList{u"en-US"_s, u"en"_s} << ui::Language::English;
        QTest::newRow("plain English") << QStringList{u"en"_s} << ui::Language::English;
        QTest::newRow("English, Chinese after")
            << QStringList{u"en-GB"_s, u"zh-CN"_s} << ui::Language::Chinese;
        QTest::newRow("German, English after")
            << QStringList{u"de-DE"_s, u"en-US"_s} << ui::Language::Chinese;
        // "enx" begins with the letters of "en" but is another language, so comparing the first
        // two letters would not be enough.
        QTest::newRow("not a tag that starts with en")
            << QStringList{u"eo"_s, u"enx"_s} << ui::Language::Chinese;
        QTest::newRow("C locale") << QStringList{u"C"_s} << ui::Language::Chinese;
        QTest::newRow("none") << QStringList{} << ui::Language::Chinese;
    }

    void systemLanguage()
    {
        QFETCH(QStringList, uiLanguages);
        QFETCH(ui::Language, language);
        // The list is passed in, so the result does not depend on the machine the test runs on.
        QCOMPARE(ui::systemLanguage(uiLanguages), language);
    }

    void choiceIsKeptInThePlainSettings_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<ui::LanguageChoice>("choice");
        // Chinese unless the user picked another, whatever the system's language.
        QTest::newRow("never picked") << QString() << ui::LanguageChoice::Chinese;
        QTest::newRow("system") << u"system"_s << ui::LanguageChoice::System;
        QTest::newRow("Chinese") << u"zh_CN"_s << ui::LanguageChoice::Chinese;
        QTest::newRow("English") << u"en"_s << ui::LanguageChoice::English;
        // A code that is not known counts as Chinese, not as the system's language.
        QTest::newRow("hand-edited") << u"klingon"_s << ui::LanguageChoice::Chinese;
        QTest::newRow("emptied by hand") << u""_s << ui::LanguageChoice::Chinese;
    }

    void choiceIsKeptInThePlainSettings()
    {
        QFETCH(QString, stored);
        QFETCH(ui::LanguageChoice, choice);
        // A null string stands for a user who never picked: nothing is written, and the settings
        // answer with their default.
        if (!stored.isNull())
            _settings->setLanguage(stored);
        // Read through a second object on the same path, so the answer does not come from what
        // _settings itself holds.
        Settings reread(_dir->filePath(u"settings.ini"_s));
        QCOMPARE(ui::languageChoiceFromCode(reread.language()), choice);
        // Turning a choice into its code and back must give the same choice, also for those rows
        // whose stored text was not a known code.
        QCOMPARE(ui::languageChoiceFromCode(ui::languageChoiceCode(choice)), choice);
    }

    void settingsRowSwitchesAndKeepsTheLanguage()
    {
        test::PageWindow window;
        test::MemoryAutostart entry;
        auto* page = new QWidget;
        auto* card = new GeneralCard(*_settings, entry, page);
        window.stack->push(page);
        ui::TabSwitch* languages = card->languageSwitch();
        // Chinese until the user picks another; following the system is one of the choices.
        QCOMPARE(languages->currentValue(), u"zh_CN"_s);
        QCOMPARE(languages->segment(u"system"_s)->text(), u"跟随系统"_s);

        QTest::mouseClick(languages->segment(u"en"_s), Qt::LeftButton);
        QCOMPARE(_settings->language(), u"en"_s);
        QCOMPARE(ui::currentLanguage(), ui::Language::English);
        // The click changed the language through the card and not through switchTo(), so the
        // posted events have to be delivered here before the labels are read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
        QCOMPARE(languages->segment(u"system"_s)->text(), u"System"_s);
        QCOMPARE(languages->currentValue(), u"en"_s);
        // Each language keeps its own name.
        QCOMPARE(languages->segment(u"zh_CN"_s)->text(), u"简体中文"_s);
        QCOMPARE(languages->segment(u"en"_s)->text(), u"English"_s);

        QTest::mouseClick(languages->segment(u"zh_CN"_s), Qt::LeftButton);
        QCOMPARE(_settings->language(), u"zh_CN"_s);
        QCOMPARE(ui::currentLanguage(), ui::Language::Chinese);

        QTest::mouseClick(languages->segment(u"system"_s), Qt::LeftButton);
        QCOMPARE(_settings->language(), u"system"_s);
        // What the system asks for differs between machines, so the result is compared with
        // systemLanguage() and not with a fixed language.
        QCOMPARE(ui::currentLanguage(), ui::systemLanguage());

        // A new card shows what is stored.
        _settings->setLanguage(u"en"_s);
        auto* again = new GeneralCard(*_settings, entry, page);
        QCOMPARE(again->languageSwitch()->currentValue(), u"en"_s);
    }

    void refusedLanguageStaysAsItWas()
    {
        // Settings in a folder that is a file: nothing can be saved there.
        QFile blocker(_dir->filePath(u"blocked"_s));
        // Opening for writing creates an empty file named "blocked". No folder of that name can
        // then exist, so the settings path below it cannot be written.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Replaces the writable settings from init() for this test only; the next init() makes new
        // ones.
        _settings = std::make_unique<Settings>(_dir->filePath(u"blocked/settings.ini"_s));
        test::PageWindow window;
        test::MemoryAutostart entry;
        auto* page = new QWidget;
        auto* card = new GeneralCard(*_settings, entry, page);
        window.stack->push(page);

        QTest::mouseClick(card->languageSwitch()->segment(u"en"_s), Qt::LeftButton);
        // A click on a segment selects it, so finding zh_CN here means the selection was put back
        // after saving failed. The language must not have changed either: switch, stored value and
        // shown language stay in step.
        QCOMPARE(card->languageSwitch()->currentValue(), u"zh_CN"_s);
        QCOMPARE(ui::currentLanguage(), ui::Language::Chinese);
        QVERIFY(window.toasts->isVisible());
        QCOMPARE(window.toasts->variant(), ui::ToastHost::Variant::Destructive);
        QCOMPARE(window.toasts->text(), u"无法保存设置 \"language\""_s);
        // The failure on show is said again in a language switched to by other means.
        switchTo(ui::Language::English);
        QCOMPARE(window.toasts->text(), u"Cannot save the setting \"language\""_s);
        // The accessible name has to follow the text, or a screen reader would go on reading the
        // old language.
        QCOMPARE(window.toasts->toast()->accessibleName(), window.toasts->text());
    }

    void loginErrorLineSaysTheFailureAgain()
    {
        test::LoginEnv env;
        // An HTML page with status 502, as a gateway might send in place of the console's JSON.
        // The error line is expected to name the status and to show nothing of the page.
        env.server.reply("POST", "/api/auth/sign-in/email",
                         {.status = 502,
                          .body = "<html><body><h1>502 Bad Gateway</h1></body></html>",
                          .contentType = "text/html"});
        env.open();
        env.type("email", u"a@b.c"_s);
        env.type("password", u"pw"_s);
        env.click(env.button("submitPassword"));
        const QString chinese = u"服务器返回了状态 502，回复不是有效的 JSON"_s;
        // The reply arrives over the network, so the first text is waited for. After a language
        // switch it is compared at once, since no new reply is needed to say it again.
        QTRY_COMPARE(env.error(), chinese);
        switchTo(ui::Language::English);
        QCOMPARE(env.error(),
                 u"The server answered with status 502 and a reply that is not valid JSON"_s);
        switchTo(ui::Language::Chinese);
        QCOMPARE(env.error(), chinese);
    }

    void loginScreenSwitchesLive()
    {
        // The server and the address override are declared before the page, so they outlive it and
        // whatever it requests.
        test::ScriptedHttpServer console;
        test::ConsoleUrlOverride url(console.url());
        MemoryPreferences prefs;
        Session session(prefs);
        ApiService api(session, nullptr);
        LoginPage page(api, [] {});
        page.resize(480, 900);
        page.show();
        // A complaint of the screen's own is in the program's words, and follows too.
        page.findChild<ui::Button*>(u"submitPassword"_s)->click();
        // Both fields are still empty, so the click ends in the screen's own complaint without any
        // reply from the server.
        QCOMPARE(page.findChild<QWidget*>(u"errorLine"_s)->accessibleName(), u"请填写所有必填项"_s);

        checkLiveSwitch(&page, {u"Sign in"_s, u"Password"_s, u"Email code"_s, u"Email address"_s,
                                u"Sign in to continue"_s, u"No account? Sign up"_s,
                                u"Please fill in all required fields"_s});

        // The other tab's texts, while it is shown.
        QTest::mouseClick(page.findChild<QPushButton*>(u"tab_otp"_s), Qt::LeftButton);
        // The first call ended in Chinese, which is the state this one has to start from.
        checkLiveSwitch(&page, {u"6-digit code"_s, u"Send"_s, u"Email code"_s});
    }

    void homeScreenAndTraySwitchLive()
    {
        test::ScriptedHttpServer console;
        test::ConsoleUrlOverride url(console.url());
        test::RefusingDownloadServer noDownloads;
        MemoryPreferences prefs;
        // With a token stored, the program reaches Home without a sign-in.
        prefs.values().insert(u"token"_s, u"tok"_s);
        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.settings = _settings.get();
        // Status is asked for every 10 ms, so the screen settles quickly. The hour given to the
        // log and the toasts keeps both from changing the shown texts between two readings.
        deps.agentStatusPeriod = 10ms;
        deps.agentLogPeriod = 1h;
        // Opening a link does nothing, so no browser starts during the test.
        deps.openUrl = [](const QUrl&) {};
        deps.toastHideAfter = 1h;
        TarvikApp app(deps);
        app.resize(640, 480);
        app.show();
        QTRY_COMPARE(app.screen(), TarvikApp::Screen::Home);
        // Refers to the app and is declared after it, so it is destroyed first.
        TrayIcon tray(app, *_settings, [] { return true; });
        // The menu is a window of its own and not part of the app's, so it is shown and checked
        // separately.
        tray.menu()->show();

        checkLiveSwitch(&app, {u"Start"_s, u"Not connected"_s, u"Settings"_s, u"Sign out"_s});
        checkLiveSwitch(tray.menu(), {u"Show window"_s, u"Start"_s, u"Quit"_s});
        // The tooltip belongs to the tray icon and is not among the menu's texts, so it is
        // compared by hand in both languages.
        QCOMPARE(tray.trayIcon()->toolTip(), u"Tarvik · 未连接"_s);
        switchTo(ui::Language::English);
        QCOMPARE(tray.trayIcon()->toolTip(), u"Tarvik · Not connected"_s);
        tray.menu()->hide();
    }

    void errorPageSwitchesLive()
    {
        // The peer is reset and then pointed at a file in a folder that does not exist, before the
        // app is built, so that loading fails as the app starts.
        test::TarlibFFIPeer::reset();
        test::TarlibFFIPeer::useLibrary(_dir->filePath(u"missing/libtarvik.so"_s));
        MemoryPreferences prefs;
        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.settings = _settings.get();
        // Held by pointer so that the app can be destroyed before the peer is reset at the end of
        // the test.
        auto app = std::make_unique<TarvikApp>(deps);
        app->show();
        // Compared without waiting: the failed load is known by the time show() returns.
        QCOMPARE(app->screen(), TarvikApp::Screen::LibraryError);
        // The failure's words follow too; what the system said of the file stays as it came.
        const auto* detail = app->findChild<QLabel*>(u"errorDetail"_s);
        QVERIFY2(detail->text().startsWith(u"无法加载代理库 "_s), qPrintable(detail->text()));
        // The file's path is the system's (under Wine the user's name holds Chinese letters).
        switchTo(ui::Language::English);
        // The English text is read beforehand because it contains the file's path, which may hold
        // Chinese letters. Passed as `outside`, it is not taken for a text left untranslated.
        const QString englishDetail = detail->text();
        switchTo(ui::Language::Chinese);
        checkLiveSwitch(app.get(), {u"Cannot load the agent library"_s, u"Try again"_s},
                        {englishDetail});
        switchTo(ui::Language::English);
        QVERIFY2(detail->text().startsWith(u"Cannot load the agent library "_s),
                 qPrintable(detail->text()));
        // The order matters: the app goes first, then the peer is reset, and last the scripted
        // library is chosen again for any test that runs later.
        app.reset();
        test::TarlibFFIPeer::reset();
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
    }
};

QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
