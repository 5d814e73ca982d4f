// The settings card "常规": its switches show what is stored, store what the user flips, and
// flip back with the reason when storing fails. The start-at-login entry is this system's real
// one (the XDG file or the Windows Run value), kept in a place of the test's own.

#include "pages/config_page.h"
#include "pages/general_card.h"
#include "pages/setting_row.h"
#include "platform/autostart.h"
#include "platform/errors.h"
#include "services/settings.h"
#include "services/tarlib_ffi.h"
#include "support/memory_autostart.h"
#include "support/page_window.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"
#include "ui/card.h"
#include "ui/switch.h"
#include "ui/toast_host.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace tarvik;

// Clicks the four switches of the general settings card and compares them with the stored settings
// and the start-at-login entry, both when storing works and when it is refused. Each test gets a
// new folder, settings, entry and window from init(), and makeCard() builds a card on them, so the
// stored state has to be prepared before the card is made. Failures are read back from the
// window's toast. The last test places the card within the full settings page.
class TestGeneralCard final : public QObject {
    Q_OBJECT

private:
    std::optional<test::ScriptedAgent> _agent;
    // Declared before the settings, entry and window, so it is destroyed after them; the settings
    // file, and the XDG entry where used, live in this folder.
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<Settings> _settings;
    std::unique_ptr<Autostart> _entry;
    std::optional<test::PageWindow> _window;

    // Puts the card on a plain page of its own and pushes that on the stack. Calling it again adds
    // a second card, which reads the stored state afresh as a reopened page would.
    GeneralCard* makeCard(Autostart& entry)
    {
        auto* page = new QWidget;
        auto* card = new GeneralCard(*_settings, entry, page);
        _window->stack->push(page);
        return card;
    }

    // Gives the text of a visible error toast and a null string otherwise, so isNull() means that
    // no failure is being shown. Toasts of another variant are ignored.
    QString toast() const
    {
        return _window->toasts->isVisible() &&
                       _window->toasts->variant() == ui::ToastHost::Variant::Destructive
                   ? _window->toasts->text()
                   : QString();
    }

private slots:
    void initTestCase()
    {
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
    }

    void init()
    {
        // The folder comes first because the settings path is built from it, and so is the XDG
        // entry's.
        _dir = std::make_unique<QTemporaryDir>();
        _settings = std::make_unique<Settings>(_dir->filePath(u"settings.ini"_s));
#if defined(Q_OS_WIN)
        _entry = std::make_unique<RegistryAutostart>(u"C:\\Apps\\Tärvik\\tarvik.exe"_s,
                                                     u"Software\\TarvikTests\\Run"_s);
#else
        // The temporary folder stands in for the user's configuration folder, so the entry ends up
        // as autostart/tarvik.desktop inside it.
        _entry = std::make_unique<XdgAutostart>(u"/opt/tarvik/bin/tarvik"_s, _dir->path());
#endif
        // A registry value is outside the temporary folder and would survive a run that was broken
        // off, so the entry is switched off before each test as well as after it.
        _entry->setEnabled(false);
        _window.emplace();
    }

    void cleanup()
    {
        // The window goes first, because its cards were given references to the settings and the
        // entry that the next init() replaces.
        _window.reset();
        _entry->setEnabled(false);
    }

    void rowsAndDefaults()
    {
        GeneralCard* card = makeCard(*_entry);
        QCOMPARE(card->findChild<ui::Card*>()->title(), u"常规"_s);
        const QStringList labels{u"开机自启动"_s, u"启动时自动连接"_s, u"连接状态通知"_s,
                                 u"关闭窗口时最小化到托盘"_s};
        const QList<ui::Switch*> switches{card->autostartSwitch(), card->connectAtStartSwitch(),
                                          card->noticesSwitch(), card->minimizeToTraySwitch()};
        // Starts below zero so that a first row at y = 0 still passes; after that each row must
        // lie strictly lower than the one before.
        int lastY = -1;
        for (int i = 0; i < labels.size(); ++i) {
            auto* row = qobject_cast<SettingRow*>(switches[i]->parentWidget());
            QVERIFY(row);
            QCOMPARE(row->label(), labels[i]);
            QCOMPARE(switches[i]->accessibleName(), labels[i]);
            QVERIFY(row->y() > lastY);
            lastY = row->y();
        }
        // Nothing has been stored yet, so these are the defaults: the first two switches off, the
        // last two on.
        QVERIFY(!card->autostartSwitch()->isChecked());
        QVERIFY(!card->connectAtStartSwitch()->isChecked());
        QVERIFY(card->noticesSwitch()->isChecked());
        QVERIFY(card->minimizeToTraySwitch()->isChecked());
    }

    // The switch shows what the desktop would read, each time the page is made.
    void autostartShowsWhatIsThere()
    {
        _entry->setEnabled(true);
        QVERIFY(makeCard(*_entry)->autostartSwitch()->isChecked());
        _entry->setEnabled(false);
        QVERIFY(!makeCard(*_entry)->autostartSwitch()->isChecked());
    }

    void switchesStoreWhatTheUserFlips()
    {
        GeneralCard* card = makeCard(*_entry);
        QTest::mouseClick(card->autostartSwitch(), Qt::LeftButton);
        QVERIFY(card->autostartSwitch()->isChecked());
        QVERIFY(_entry->isEnabled());
#if !defined(Q_OS_WIN)
        QVERIFY(QFile::exists(_dir->filePath(u"autostart/tarvik.desktop"_s)));
#endif
        // The accessible toggle (no click) has the same effect.
        card->autostartSwitch()->toggle();
        // The click above had turned the entry on, so this second change turns it off again.
        QVERIFY(!_entry->isEnabled());

        QTest::mouseClick(card->connectAtStartSwitch(), Qt::LeftButton);
        QVERIFY(_settings->connectAtStart());
        QTest::mouseClick(card->noticesSwitch(), Qt::LeftButton);
        // Notices and the tray option start on, so one click turns them off; hence the negated
        // checks here and on the second card.
        QVERIFY(!_settings->connectionNotices());
        QTest::mouseClick(card->minimizeToTraySwitch(), Qt::LeftButton);
        QVERIFY(!_settings->minimizeToTray());
        // Kept across cards, as a new page opening reads them.
        GeneralCard* again = makeCard(*_entry);
        QVERIFY(again->connectAtStartSwitch()->isChecked());
        QVERIFY(!again->noticesSwitch()->isChecked());
        QVERIFY(!again->minimizeToTraySwitch()->isChecked());
        QVERIFY(toast().isNull());
    }

    void refusedChangeFlipsBackWithTheReason_data()
    {
        QTest::addColumn<bool>("startOn");
        QTest::newRow("turn on") << false;
        QTest::newRow("turn off") << true;
    }

    void refusedChangeFlipsBackWithTheReason()
    {
        QFETCH(bool, startOn);
        test::MemoryAutostart entry;
        // Set before the card is made, since the card takes its first position from the entry.
        entry.enabled = startOn;
        GeneralCard* card = makeCard(entry);
        // The refusal starts only now, so it is the click that meets it. In the "turn on" row the
        // switch goes from off to on, storing fails, and it must return to off with the entry
        // unchanged.
        entry.refusal = u"无法写入开机启动项：拒绝访问"_s;
        QTest::mouseClick(card->autostartSwitch(), Qt::LeftButton);
        QCOMPARE(card->autostartSwitch()->isChecked(), startOn);
        QCOMPARE(entry.enabled, startOn);
        QCOMPARE(toast(), u"无法写入开机启动项：拒绝访问"_s);
    }

    void unwritableSettingsFlipBack()
    {
        // Settings in a folder that is a file: nothing can be saved there.
        QFile blocker(_dir->filePath(u"blocked"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Must happen before makeCard(), which hands the card a reference to the current settings
        // object.
        _settings = std::make_unique<Settings>(_dir->filePath(u"blocked/settings.ini"_s));
        GeneralCard* card = makeCard(*_entry);
        QTest::mouseClick(card->connectAtStartSwitch(), Qt::LeftButton);
        QVERIFY(!card->connectAtStartSwitch()->isChecked());
        QVERIFY(!_settings->connectAtStart());
        // The message has to name the setting that could not be saved, here by its stored key.
        QVERIFY2(toast().contains(u"connect_at_start"_s), qPrintable(toast()));
    }

    void settingsPageHasTheCardAboveAbout()
    {
        // Set before the page is built, because the page is given a callback that asks the library
        // for its version.
        _agent->setDefault("GetVersion", "1.0");
        test::MemoryAutostart autostart;
        auto* page = new ConfigPage(
            *_settings, autostart, [] { return TarlibFFI::instance().getVersion(); },
            [](const QUrl&) {});
        _window->stack->push(page);
        auto* general = page->findChild<GeneralCard*>();
        QVERIFY(general);
        ui::Card* about = nullptr;
        for (ui::Card* card : page->findChildren<ui::Card*>())
            if (card->title() == u"关于"_s)
                about = card;
        QVERIFY(about);
        // Both positions are converted to the page's coordinates, as the cards may have different
        // parents. The lower edge of the general card may touch the about card but not overlap it:
        // with a top of 20 and a height of 200, the other starts at 220 or lower down.
        QVERIFY(general->mapTo(page, QPoint()).y() + general->height() <=
                about->mapTo(page, QPoint()).y());
    }
};

QTEST_MAIN(TestGeneralCard)
#include "tst_general_card.moc"
