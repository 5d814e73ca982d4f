#pragma once

#include <QList>
#include <QPointer>
#include <QStackedWidget>

namespace tarvik::ui {

// The window's pages: a root page and pages pushed over it. A pushed page that holds a
// HeaderBar gets that bar's back control, which pops it. Popped and replaced pages are deleted,
// so a page's state lives exactly as long as it is on the stack. Escape leaves a pushed page like
// its back control; the keyboard focus moves to a pushed page's first control and, when it is
// popped, back to where it was before the push.
class PageStack final : public QStackedWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageStack)

public:
    explicit PageStack(QWidget* parent = nullptr);

    // The stack that holds w, however deep inside a page (nullptr when it is on none).
    static PageStack* of(QWidget* w);

    // Replaces the whole stack with this page (the old pages are deleted).
    void setRoot(QWidget* page);
    void push(QWidget* page);
    // Removes the top page unless it is the root.
    void pop();

    int depth() const { return count(); }
    QWidget* currentPage() const { return currentWidget(); }

private:
    // The focus before each push, so that a pop returns the user to the control they left.
    QList<QPointer<QWidget>> _focusBeforePush;
};

} // namespace tarvik::ui
