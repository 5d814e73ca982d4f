/*
 * Drives the controls of the UI kit with simulated mouse and key events and checks their signals,
 * their shown state and what gets deleted. The slots share nothing: a slot builds its own control,
 * acts on it, and compares signal counts that add up over the slot, so the order of the steps
 * within a slot matters. Most checks follow the input at once, while the deletion of a closed
 * dialog or a popped page is waited for with QTRY_VERIFY.
 */
#include "ui/badge.h"
#include "ui/dialog.h"
#include "ui/header_bar.h"
#include "ui/page_stack.h"
#include "ui/spinner.h"
#include "ui/switch.h"
#include "ui/tab_switch.h"
#include "ui/text_field.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tarvik::ui;

class TestKitControls final : public QObject {
    Q_OBJECT

private slots:
    void tabSwitchReportsAndFollowsTheUsersChoice()
    {
        TabSwitch tabs({{u"password"_s, u"密码登录"_s}, {u"otp"_s, u"验证码登录"_s}});
        QSignalSpy spy(&tabs, &TabSwitch::changed);
        QCOMPARE(tabs.currentValue(), u"password"_s);

        QTest::mouseClick(tabs.segment(u"otp"_s), Qt::LeftButton);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), u"otp"_s);
        QCOMPARE(tabs.currentValue(), u"otp"_s);
        QVERIFY(tabs.segment(u"otp"_s)->isChecked());
        QVERIFY(!tabs.segment(u"password"_s)->isChecked());

        // Clicking the selected segment neither reports nor unselects it.
        QTest::mouseClick(tabs.segment(u"otp"_s), Qt::LeftButton);
        QCOMPARE(spy.size(), 1);
        QVERIFY(tabs.segment(u"otp"_s)->isChecked());

        // The owner's own choice is shown without being reported back to it.
        tabs.setCurrentValue(u"password"_s);
        QCOMPARE(spy.size(), 1);
        QVERIFY(tabs.segment(u"password"_s)->isChecked());
        QVERIFY(!tabs.segment(u"otp"_s)->isChecked());
        // A value that no segment has is ignored, so the selection made just before stays.
        tabs.setCurrentValue(u"nonsense"_s);
        QCOMPARE(tabs.currentValue(), u"password"_s);
    }

    void textFieldSubmitsOnEnterAndObscuresWithBullets()
    {
        TextField field(u"密码"_s, u"lock"_s);
        QCOMPARE(field.accessibleName(), u"密码"_s);
        QSignalSpy submitted(&field, &TextField::submitted);
        field.setObscured(true);
        // Five characters are typed, the space included, so five bullets (U+2022) are expected
        // below, while text() keeps what was typed.
        QTest::keyClicks(&field, u"abc 1"_s);
        QCOMPARE(field.text(), u"abc 1"_s);
        QCOMPARE(field.displayText(), QString(5, QChar(0x2022)));

        // Qt reports the main key as Key_Return and the keypad's as Key_Enter. Both must submit,
        // which makes two signals.
        QTest::keyClick(&field, Qt::Key_Return);
        QTest::keyClick(&field, Qt::Key_Enter);
        QCOMPARE(submitted.size(), 2);

        field.setObscured(false);
        QCOMPARE(field.displayText(), u"abc 1"_s);
    }

    void clickableBadgeEmitsClicked()
    {
        // The text holds markup on purpose: as plain text, its tags are shown as typed instead of
        // being rendered as bold.
        Badge badge(u"<b>10.0.0.5</b>"_s, Badge::Variant::Secondary);
        QCOMPARE(badge.textFormat(), Qt::PlainText);
        QSignalSpy clicked(&badge, &Badge::clicked);
        QTest::mouseClick(&badge, Qt::LeftButton);
        QCOMPARE(clicked.size(), 0); // not clickable yet

        badge.setClickable(true);
        QTest::mouseClick(&badge, Qt::LeftButton);
        // The spy's count was still 0 after the first click, so the mouse and the Space key make
        // it 2.
        QTest::keyClick(&badge, Qt::Key_Space);
        QCOMPARE(clicked.size(), 2);
        QCOMPARE(badge.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(badge.focusPolicy(), Qt::TabFocus);
    }

    void switchFlipsOnSpaceAndEnter()
    {
        Switch toggle;
        QSignalSpy toggled(&toggle, &Switch::toggled);
        // Three flips from off go on, off, on: three signals, and checked at the end.
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(&toggle, key);
        QCOMPARE(toggled.size(), 3);
        QVERIFY(toggle.isChecked());
        toggle.setEnabled(false);
        QTest::keyClick(&toggle, Qt::Key_Return);
        QCOMPARE(toggled.size(), 3);
    }

    void dialogRunsTheCallbackAfterClosing()
    {
        QWidget window;
        window.show();
        bool ran = false;
        // Starts as true, so the check below passes only if the callback really ran and found the
        // dialog hidden.
        bool wasVisibleInCallback = true;
        // Declared before present() and captured by reference, so the callback sees the pointer
        // assigned after present() returned. It turns null by itself when the dialog is deleted.
        QPointer<Dialog> dialog;
        dialog = Dialog::present(&window, u"发现新版本"_s, u"最新版本: 1.2.4\n当前版本: 1.2.3"_s,
                                 {{u"稍后"_s, Button::Variant::Outline, {}, u"later"_s},
                                  {u"下载更新"_s, Button::Variant::Primary,
                                   [&] {
                                       ran = true;
                                       wasVisibleInCallback = dialog && dialog->isVisible();
                                   },
                                   u"download"_s}});
        QVERIFY(dialog->isVisible()); // present() returned without waiting
        QCOMPARE(dialog->text(), u"最新版本: 1.2.4\n当前版本: 1.2.3"_s);
        QCOMPARE(dialog->buttons().size(), 2);

        // The last member of each action is the object name its button is found by.
        QTest::mouseClick(dialog->findChild<Button*>(u"download"_s), Qt::LeftButton);
        QVERIFY(ran);
        QVERIFY(!wasVisibleInCallback);
        QTRY_VERIFY(dialog.isNull()); // deleted once closed
    }

    void pushedPageGetsABackControlThatPops()
    {
        PageStack stack;
        auto* root = new QWidget;
        stack.setRoot(root);
        auto* page = new QWidget;
        auto* header = new HeaderBar(u"设置"_s, page);
        // The page is on no stack yet, so there is nothing to go back to and of() finds none.
        QVERIFY(!header->isBackVisible());
        QCOMPARE(PageStack::of(header), nullptr);
        stack.push(page);
        QCOMPARE(stack.depth(), 2);
        QVERIFY(header->isBackVisible());
        // A control deep inside a page finds the stack the page is on.
        QCOMPARE(PageStack::of(header), &stack);
        QCOMPARE(PageStack::of(header->backButton()), &stack);

        // Popping deletes the page, so it is watched through a QPointer and not touched
        // afterwards.
        QPointer<QWidget> watched(page);
        header->backButton()->click();
        QCOMPARE(stack.depth(), 1);
        QCOMPARE(stack.currentPage(), root);
        QTRY_VERIFY(watched.isNull());
        stack.pop(); // the root stays
        QCOMPARE(stack.depth(), 1);
    }

    void spinnerTurnsOnlyWhileShown()
    {
        QWidget window;
        // As a child of a window not yet shown, the spinner is hidden and must stand still.
        // Showing the window shows it too.
        auto* spinner = new Spinner(16, &window);
        QVERIFY(!spinner->isSpinning());
        window.show();
        QVERIFY(spinner->isSpinning());
        spinner->hide();
        QVERIFY(!spinner->isSpinning());
    }
};

QTEST_MAIN(TestKitControls)
#include "tst_kit_controls.moc"
