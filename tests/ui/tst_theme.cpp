/*
 * Checks that the colours, style sheet and application palette agree with the scheme in force,
 * whether a test forces that scheme or it follows the system. The tests share one
 * Theme::instance() and the style sheet and palette of the one QApplication, so a scheme set by
 * one test is still on when the next begins. Each test therefore sets the scheme it needs before
 * it reads anything from the instance. The Windows test also changes a real user setting and puts
 * it back when it ends.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tarvik::ui;

class TestTheme final : public QObject {
    Q_OBJECT

private slots:
    // The destructive row has the same value in both schemes, so only the other rows can show that
    // the schemes were mixed up.
    void namedRolesHaveTheirColours_data()
    {
        QTest::addColumn<Role>("role");
        QTest::addColumn<QRgb>("light");
        QTest::addColumn<QRgb>("dark");
        QTest::newRow("primary") << Role::Primary << QRgb(0xFF0F172A) << QRgb(0xFFF8FAFC);
        QTest::newRow("muted") << Role::Muted << QRgb(0xFFF1F5F9) << QRgb(0xFF1E293B);
        QTest::newRow("muted text")
            << Role::MutedForeground << QRgb(0xFF64748B) << QRgb(0xFF94A3B8);
        QTest::newRow("destructive") << Role::Destructive << QRgb(0xFFEF4444) << QRgb(0xFFEF4444);
    }

    void namedRolesHaveTheirColours()
    {
        QFETCH(Role, role);
        QFETCH(QRgb, light);
        QFETCH(QRgb, dark);
        // The static lookup takes the scheme as an argument and does not depend on what is forced;
        // the part below asks the instance, which answers for its current scheme.
        QCOMPARE(Theme::color(Scheme::Light, role).rgba(), light);
        QCOMPARE(Theme::color(Scheme::Dark, role).rgba(), dark);

        Theme* theme = Theme::instance();
        theme->setForcedScheme(Scheme::Dark);
        QCOMPARE(theme->color(role).rgba(), dark);
        theme->setForcedScheme(Scheme::Light);
        QCOMPARE(theme->color(role).rgba(), light);
    }

    void switchingSchemeReappliesSheetAndPalette()
    {
        Theme* theme = Theme::instance();
        // Starts from a known scheme whatever ran before. The spy is made only after this, so the
        // switch to light is not among the signals counted below.
        theme->setForcedScheme(Scheme::Light);
        const QString lightSheet = qApp->styleSheet();
        QVERIFY(lightSheet.contains(u"#0f172a"_s)); // the light primary, filled in
        // A "{primary" left in the sheet would be a colour name that was never replaced by its
        // value.
        QVERIFY(!lightSheet.contains(u"{primary"_s));
        QSignalSpy changed(theme, &Theme::changed);

        theme->setForcedScheme(Scheme::Dark);
        QCOMPARE(changed.size(), 1);
        QVERIFY(theme->isDark());
        QCOMPARE(qApp->styleSheet(), Theme::styleSheetFor(Scheme::Dark));
        QVERIFY(qApp->styleSheet() != lightSheet);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 Theme::color(Scheme::Dark, Role::Background));

        // Asking for the scheme that is on changes nothing and says nothing.
        theme->setForcedScheme(Scheme::Dark);
        QCOMPARE(changed.size(), 1);

        // A palette put on by someone else is replaced by ours.
        QApplication::setPalette(QPalette(Qt::red));
        // Retried, because the replacement may need the event loop to run first.
        QTRY_COMPARE(QApplication::palette().color(QPalette::Window),
                     Theme::color(Scheme::Dark, Role::Background));
        // Putting the palette back is not a change of scheme, so the count stays at 1.
        QCOMPARE(changed.size(), 1);

        // Following the system again: the offscreen platform's palette is light.
        theme->setForcedScheme(std::nullopt);
        QCOMPARE(theme->scheme(), Scheme::Light);
        QCOMPARE(qApp->styleSheet(), lightSheet);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 Theme::color(Scheme::Light, Role::Background));
        // The second signal is the step from dark to light; the first was light to dark.
        QCOMPARE(changed.size(), 2);
    }

    void windowsAppColourModeDecidesTheScheme()
    {
#ifndef Q_OS_WIN
        QSKIP("the app colour mode (AppsUseLightTheme) is a Windows registry setting");
#else
        QSettings personalize(
            u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"_s,
            QSettings::NativeFormat);
        // An invalid value means the entry did not exist, and the guard below then removes it
        // instead of writing one.
        const QVariant before = personalize.value(u"AppsUseLightTheme"_s);
        // A failed QCOMPARE returns from the function, so the restoring has to sit in a guard to
        // run on that path too.
        const auto restore = qScopeGuard([&] {
            if (before.isValid())
                personalize.setValue(u"AppsUseLightTheme"_s, before);
            else
                personalize.remove(u"AppsUseLightTheme"_s);
        });
        Theme* theme = Theme::instance();
        // With a scheme still forced by an earlier test, the system's setting would not decide.
        theme->setForcedScheme(std::nullopt);

        // Windows announces a new colour mode to the application as a theme change.
        for (const int light : {0, 1, 0}) {
            // 0 stands for dark and 1 for light. The run 0, 1, 0 passes through both directions of
            // change, whichever mode the machine started in.
            personalize.setValue(u"AppsUseLightTheme"_s, light);
            // The value has to be written before the event goes out, since the event is what makes
            // the theme look again.
            personalize.sync();
            QCOMPARE(personalize.status(), QSettings::NoError);
            QEvent change(QEvent::ThemeChange);
            QCoreApplication::sendEvent(qApp, &change);
            QTRY_COMPARE(theme->scheme(), light ? Scheme::Light : Scheme::Dark);
            QCOMPARE(QApplication::palette().color(QPalette::Window),
                     Theme::color(theme->scheme(), Role::Background));
        }
#endif
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
