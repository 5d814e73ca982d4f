// Every screen and state the gallery renders, in English and in Chinese: in English no text the
// screen shows or names for assistive technology is Chinese, except what came from outside (a
// console's message, a site's texts, which the sheet names); in Chinese the same screen does
// show Chinese, so the look is not blind.

#include "gallery.h"
#include "support/shown_texts.h"
#include "ui/language.h"
#include "ui/theme.h"

#include <QApplication>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tarvik;

namespace {

// Each language's own name stays in its own words in the language switch, so that a reader
// of either finds theirs.
const QStringList kLanguageNames = {u"简体中文"_s};

// Shows the sheet as the gallery does and returns the texts of the settled screen.
QList<test::ShownText> render(const gallery::Sheet& sheet, ui::Language language)
{
    ui::setLanguage(language);
    ui::Theme::instance()->setForcedScheme(ui::Scheme::Light);
    std::unique_ptr<QWidget> widget(sheet.render(ui::Scheme::Light));
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->show();
    QApplication::setActiveWindow(widget.get());
    QApplication::processEvents();
    if (sheet.settle)
        sheet.settle(widget.get());
    QApplication::processEvents();
    return test::shownTexts(widget.get());
}

bool isOutside(const gallery::Sheet& sheet, const QString& text)
{
    for (const QString& outside : sheet.outsideTexts + kLanguageNames) {
        if (text == outside)
            return true;
    }
    return false;
}

} // namespace

class TestEnglishScreens final : public QObject {
    Q_OBJECT

private slots:
    void screens_data()
    {
        QTest::addColumn<int>("index");
        const QList<gallery::Sheet>& sheets = gallery::sheets();
        for (int i = 0; i < sheets.size(); ++i) {
            if (sheets[i].translated)
                QTest::newRow(qPrintable(sheets[i].name)) << i;
        }
    }

    void screens()
    {
        QFETCH(int, index);
        const gallery::Sheet& sheet = gallery::sheets().at(index);

        const QList<test::ShownText> english = render(sheet, ui::Language::English);
        QVERIFY(!english.isEmpty());
        QStringList chinese;
        for (const test::ShownText& shown : english) {
            if (test::hasHan(shown.text) && !isOutside(sheet, shown.text))
                chinese << shown.where + u": "_s + shown.text;
        }
        QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(u'\n')));

        bool anyChinese = false;
        for (const test::ShownText& shown : render(sheet, ui::Language::Chinese))
            anyChinese = anyChinese || (test::hasHan(shown.text) && !isOutside(sheet, shown.text));
        QVERIFY2(anyChinese, "the Chinese screen shows no Chinese text of its own");
    }

    void cleanupTestCase() { ui::setLanguage(ui::Language::Chinese); }
};

QTEST_MAIN(TestEnglishScreens)
#include "tst_english_screens.moc"
