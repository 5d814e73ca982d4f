#include "ui/page_stack.h"

#include "ui/header_bar.h"

#include <QShortcut>

namespace tarvik::ui {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {}

PageStack* PageStack::of(QWidget* w)
{
    for (QWidget* up = w ? w->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (auto* stack = qobject_cast<PageStack*>(up))
            return stack;
    }
    return nullptr;
}

void PageStack::setRoot(QWidget* page)
{
    _focusBeforePush.clear();
    while (count() > 0) {
        QWidget* old = widget(count() - 1);
        removeWidget(old);
        old->deleteLater();
    }
    addWidget(page);
    setCurrentWidget(page);
}

namespace {

// The page's first control in the focus chain that the Tab key would reach.
QWidget* firstTabStop(QWidget* page)
{
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(page) &&
            w->isEnabled())
            return w;
    }
    return nullptr;
}

} // namespace

void PageStack::push(QWidget* page)
{
    if (auto* header = page->findChild<HeaderBar*>()) {
        header->setBackVisible(true);
        connect(header, &HeaderBar::backRequested, this, &PageStack::pop);
    }
    // Only while the page is the one shown: a dialog over it takes its own Escape first.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this, page] {
        if (currentWidget() == page)
            pop();
    });
    _focusBeforePush.append(window()->focusWidget());
    addWidget(page);
    setCurrentWidget(page);
    if (QWidget* first = firstTabStop(page))
        first->setFocus(Qt::TabFocusReason);
    else
        page->setFocus(Qt::OtherFocusReason);
}

void PageStack::pop()
{
    if (count() <= 1)
        return;
    QWidget* top = widget(count() - 1);
    setCurrentIndex(count() - 2);
    removeWidget(top);
    // Later: pop() usually runs inside a click handler of the page being removed.
    top->hide();
    top->deleteLater();
    const QPointer<QWidget> before =
        _focusBeforePush.isEmpty() ? nullptr : _focusBeforePush.takeLast();
    if (before && before->isVisible() && before->isEnabled() &&
        currentWidget()->isAncestorOf(before))
        before->setFocus(Qt::TabFocusReason);
    else if (QWidget* first = firstTabStop(currentWidget()))
        first->setFocus(Qt::TabFocusReason);
}

} // namespace tarvik::ui
