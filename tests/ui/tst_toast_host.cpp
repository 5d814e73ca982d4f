#include "ui/button.h"
#include "ui/toast_host.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik::ui;

namespace {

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

} // namespace

class TestToastHost final : public QObject {
    Q_OBJECT

private slots:
    void newToastReplacesTheVisibleOneAndRestartsTheTimer()
    {
        QWidget window;
        window.resize(480, 360);
        window.show();
        ToastHost host(&window, 400ms);
        QCOMPARE(ToastHost::of(&window), &host);

        host.show(u"已复制 10.0.0.1"_s);
        QTest::qWait(250);
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        host.show(u"<b>停止失败</b>"_s, ToastHost::Variant::Destructive);
        QCOMPARE(host.text(), u"<b>停止失败</b>"_s);
        QCOMPARE(host.toast()->label()->textFormat(), Qt::PlainText);
        QCOMPARE(host.variant(), ToastHost::Variant::Destructive);
        QCOMPARE(window.findChildren<Toast*>().size(), 1);

        // The second toast hides a whole period after it was shown, not when the first one's
        // period ran out (150 ms after it). A loaded machine only makes that later; a coarse
        // timer may fire up to 5 % early.
        QTRY_VERIFY_WITH_TIMEOUT(!host.isVisible(), 5000);
        QVERIFY2(sinceSecond.elapsed() >= 380, qPrintable(QString::number(sinceSecond.elapsed())));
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
        QVERIFY(close->isHidden());

        hover(host.toast(), true);
        QVERIFY(!close->isHidden());
        hover(host.toast(), false);
        QVERIFY(close->isHidden());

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
        QVERIFY(close->isHidden());
        actions->doAction(QAccessibleActionInterface::setFocusAction());
        QVERIFY(!close->isHidden());
        QCOMPARE(QApplication::focusWidget(), close);
        QTest::keyClick(close, Qt::Key_Space);
        QVERIFY(!host.isVisible());
        QCOMPARE(QApplication::focusWidget(), field);
        QVERIFY(iface->state().invisible);
        QVERIFY(!actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

        host.show(u"已复制 10.0.0.2"_s);
        hover(host.toast(), true);
        close->setFocus(Qt::TabFocusReason);
        hover(host.toast(), false);
        QVERIFY(!close->isHidden());
        QCOMPARE(QApplication::focusWidget(), close);
        QTest::keyClick(close, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(QApplication::focusWidget() != close);
        QVERIFY(close->isHidden());
        QVERIFY(host.isVisible());
    }

    void hoverDoesNotHoldTheTimer()
    {
        QWidget window;
        window.resize(480, 360);
        window.show();
        ToastHost host(&window, 100ms);
        host.show(u"检查更新失败: x"_s, ToastHost::Variant::Destructive);
        hover(host.toast(), true);
        QTRY_VERIFY_WITH_TIMEOUT(!host.isVisible(), 1000);
    }
};

QTEST_MAIN(TestToastHost)
#include "tst_toast_host.moc"
