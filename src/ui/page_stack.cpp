/*
 * Keeps pages as a stack in index order, with the root at index 0 and the visible page last.
 * push() connects the page's HeaderBar, if it has one, to pop(), which leaves the root in place.
 * Removed pages are deleted by the stack.
 */
#include "ui/page_stack.h"

#include "ui/header_bar.h"

namespace tarvik::ui {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {}

void PageStack::setRoot(QWidget* page)
{
    while (count() > 0) {
        QWidget* old = widget(count() - 1);
        removeWidget(old);
        old->deleteLater();
    }
    addWidget(page);
    setCurrentWidget(page);
}

void PageStack::push(QWidget* page)
{
    if (auto* header = page->findChild<HeaderBar*>()) {
        header->setBackVisible(true);
        connect(header, &HeaderBar::backRequested, this, &PageStack::pop);
    }
    addWidget(page);
    setCurrentWidget(page);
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
}

} // namespace tarvik::ui
