#pragma once

#include "ui/button.h"

#include <QDialog>
#include <QList>

#include <functional>

class QLabel;

namespace tarvik::ui {

struct DialogButton {
    QString label = {};
    Button::Variant variant = Button::Variant::Primary;
    std::function<void()> onPressed = {}; // runs after the dialog has closed; may be empty
    QString objectName = {};              // optional; for tests and automation
};

// A modal message: a title, plain multi-line text and buttons in the given order, right-aligned.
// Any button closes the dialog first and then runs its callback; Escape closes it and runs none.
class Dialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Dialog)

public:
    Dialog(const QString& title, const QString& text, const QList<DialogButton>& buttons,
           QWidget* parent = nullptr);

    // Builds the dialog over parent's window, opens it without waiting and deletes it once closed.
    static Dialog* present(QWidget* parent, const QString& title, const QString& text,
                           const QList<DialogButton>& buttons);

    QString title() const;
    QString text() const;
    QList<Button*> buttons() const { return _buttons; }

private:
    QLabel* _title;
    QLabel* _text;
    QList<Button*> _buttons;
};

} // namespace tarvik::ui
