/*
 * Checks the life of a toast in a window: replacing, placing, closing, and being held by the
 * pointer or the keyboard focus. Each test builds its own window and host, then drives them with
 * synthetic events and reads the state straight after. Time is mostly judged from the host's
 * hiding timer; a period of 10 s keeps a toast from expiring during a test, and only the holding
 * test uses one short enough to wait for.
 */
#include "ui/button.h"
#include "ui/toast_host.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik::ui;

namespace {

// Sends the event straight to the widget, so the result does not depend on where the real cursor
// is. sendEvent returns after the event was handled, and callers can check the effect on the next
// line.
void hover(QWidget* w, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
}

// The timer that hides the toast: a test reads its state rather than waiting on real time.
QTimer* hidingTimer(const ToastHost& host)
{
    // Found by object name, so renaming the timer in the host breaks these tests. The search ends
    // in qFatal because callers use the pointer unchecked.
    auto* timer = host.findChild<QTimer*>(u"toastTimer"_s);
    if (!timer)
        qFatal("the toast host has no timer named toastTimer");
    return timer;
}

} // namespace

class TestToastHost final : public QObject {
    Q_OBJECT

private slots:
    void newToastReplacesTheVisibleOneAndRestartsTheTimer()
    {
        // Locals are destroyed in reverse order, so the host goes before the window it was given.
        QWidget window;
        window.resize(480, 360);
        window.show();
        ToastHost host(&window, 10s);
        QCOMPARE(ToastHost::of(&window), &host);
        QTimer* timer = hidingTimer(host);

        host.show(u"已复制 10.0.0.1"_s);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->intervalAsDuration(), 10s);
        host.show(u"<b>停止失败</b>"_s, ToastHost::Variant::Destructive);
        QCOMPARE(host.text(), u"<b>停止失败</b>"_s);
        // Plain text makes the label show the tags of the message above as characters rather than
        // as bold type.
        QCOMPARE(host.toast()->label()->textFormat(), Qt::PlainText);
        QCOMPARE(host.variant(), ToastHost::Variant::Destructive);
        // The second message must replace the first, not stack another toast on it.
        QCOMPARE(window.findChildren<Toast*>().size(), 1);
        // The error's own, longer period runs from its showing: more is left of it than the
        // whole period of the first toast, which therefore cannot end it.
        QCOMPARE(timer->intervalAsDuration(), 20s);
        // remainingTime is in milliseconds and is -1 for a stopped timer, so this also fails if
        // showing the second toast did not start the timer.
        QVERIFY2(timer->remainingTime() > 10000,
                 qPrintable(QString::number(timer->remainingTime())));
    }

    void toastSitsInsideTheWindow()
    {
        QWidget window;
        window.resize(480, 360);
        window.show();
        ToastHost host(&window);
        host.show(u"已是最新版本"_s);
        QVERIFY(window.rect().contains(host.toast()->geometry()));
        window.resize(300, 200);
        // No event loop turn lies between the resize and this check, so the toast has to be moved
        // as part of the resize itself.
        QVERIFY(window.rect().contains(host.toast()->geometry()));
    }

    void closeControlShowsOnlyOnHoverAndCloses()
    {
        QWidget window;
        window.resize(480, 360);
        window.show();
        ToastHost host(&window, 10s);
        host.show(u"已复制 10.0.0.1"_s);
        Button* close = host.toast()->closeButton();
        // isHidden tells the button's own state; isVisible would also be false if merely a parent
        // were hidden.
        QVERIFY(close->isHidden());

        hover(host.toast(), true);
        QVERIFY(!close->isHidden());
        hover(host.toast(), false);
        QVERIFY(close->isHidden());

        // The control was hidden again when the pointer left, so it has to be brought back before
        // it can be clicked.
        hover(host.toast(), true);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!host.isVisible());
    }

    // Without the pointer: assistive technology is offered the close control while nothing draws
    // it; moving the focus there shows it, Space closes the toast, and the focus goes back.
    // Reached with the pointer and then Tab, it stays while focused after the pointer leaves.
    void closeControlWorksWithTheFocus()
    {
        QWidget window;
        auto* field = new QLineEdit(&window);
        window.resize(480, 360);
        window.show();
        // Widgets get the keyboard focus only in the active window; without this the focus checks
        // below would have nothing to see.
        QApplication::setActiveWindow(&window);
        field->setFocus();
        QCOMPARE(QApplication::focusWidget(), field);
        ToastHost host(&window, 10s);
        host.show(u"已复制 10.0.0.1"_s);
        Button* close = host.toast()->closeButton();

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(close);
        QVERIFY(!iface->state().invisible);
        QVERIFY(iface->rect().isValid());
        QAccessibleActionInterface* actions = iface->actionInterface();
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // Asking through the accessible interface must not itself make the control appear.
        QVERIFY(close->isHidden());
        actions->doAction(QAccessibleActionInterface::setFocusAction());
        QVERIFY(!close->isHidden());
        QCOMPARE(QApplication::focusWidget(), close);
        QTest::keyClick(close, Qt::Key_Space);
        QVERIFY(!host.isVisible());
        QCOMPARE(QApplication::focusWidget(), field);
        // With the toast gone, the same interface must stop offering the control; being offered
        // while hidden holds only as long as the toast is up.
        QVERIFY(iface->state().invisible);
        QVERIFY(!actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

        host.show(u"已复制 10.0.0.2"_s);
        hover(host.toast(), true);
        // The focus arrives while the pointer is still on the toast, so when the pointer leaves
        // the focus alone keeps the control shown.
        close->setFocus(Qt::TabFocusReason);
        hover(host.toast(), false);
        QVERIFY(!close->isHidden());
        QCOMPARE(QApplication::focusWidget(), close);
        // Shift+Tab moves the focus to another widget. That hides the control but must not close
        // the toast.
        QTest::keyClick(close, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(QApplication::focusWidget() != close);
        QVERIFY(close->isHidden());
        QVERIFY(host.isVisible());
    }

    // While the pointer or the keyboard focus is on a toast it stays, even when it is replaced;
    // once they leave it gets its whole period again, and then goes.
    void pointerOrFocusHoldsTheToast_data()
    {
        QTest::addColumn<bool>("byFocus");
        QTest::addColumn<ToastHost::Variant>("variant");
        QTest::addColumn<int>("periods"); // of the normal period
        // With the 40 ms period of the test, 1 means an interval of 40 ms and 2 means 80 ms.
        QTest::newRow("pointer, normal") << false << ToastHost::Variant::Normal << 1;
        QTest::newRow("pointer, error") << false << ToastHost::Variant::Destructive << 2;
        QTest::newRow("focus, normal") << true << ToastHost::Variant::Normal << 1;
        QTest::newRow("focus, error") << true << ToastHost::Variant::Destructive << 2;
    }

    void pointerOrFocusHoldsTheToast()
    {
        QFETCH(bool, byFocus);
        QFETCH(ToastHost::Variant, variant);
        QFETCH(int, periods);
        QWidget window;
        auto* field = new QLineEdit(&window);
        window.resize(480, 360);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
        // Short, because the end of this test waits for the toast to expire in real time.
        ToastHost host(&window, 40ms);
        QTimer* timer = hidingTimer(host);
        // Holds or releases the toast in the way the data row asks for. Releasing by focus moves
        // it to the field, which is also where the last check expects to find it.
        const auto hold = [&](bool on) {
            if (!byFocus)
                hover(host.toast(), on);
            else if (on)
                host.toast()->focusClose();
            else
                field->setFocus();
        };

        host.show(u"检查更新失败: x"_s, variant);
        QCOMPARE(timer->intervalAsDuration(), periods * 40ms);
        hold(true);
        QVERIFY(host.toast()->isHeld());
        QVERIFY(!timer->isActive());
        // Showing a toast normally starts the timer; while it is held, a replacement must leave
        // the timer stopped.
        host.show(u"检查更新失败: y"_s, variant);
        QVERIFY(!timer->isActive());
        QVERIFY(host.isVisible());

        hold(false);
        QVERIFY(!host.toast()->isHeld());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->intervalAsDuration(), periods * 40ms);
        // At most 80 ms have to pass here, far less than the retry allows.
        QTRY_VERIFY(!host.isVisible());
        QCOMPARE(QApplication::focusWidget(), field);
    }
};

QTEST_MAIN(TestToastHost)
#include "tst_toast_host.moc"
