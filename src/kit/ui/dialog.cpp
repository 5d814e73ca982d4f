/*
 * Builds a modal message box whose buttons carry the caller's callbacks. The constructor lays out
 * title, text and a right-aligned button row, and wires each button to close the dialog and then
 * run its callback. present() is the fire-and-forget way in: the dialog it creates deletes itself,
 * so the returned pointer must not be used after closing.
 */
#include "ui/dialog.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

Dialog::Dialog(const QString& title, const QString& text, const QList<DialogButton>& buttons,
               QWidget* parent)
    : QDialog(parent), _title(new QLabel(title, this)), _text(new QLabel(text, this))
{
    setObjectName(u"dialog"_s);
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(360);
    setMaximumWidth(520);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    Theme::setTextStyle(_title, TextStyle::Title);
    column->addWidget(_title);
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextStyle(_text, TextStyle::Muted);
    column->addWidget(_text);
    column->addSpacing(16);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (const DialogButton& entry : buttons) {
        auto* button = new Button(entry.label, entry.variant, this);
        if (!entry.objectName.isEmpty())
            button->setObjectName(entry.objectName);
        // The callback is copied into the lambda because the caller's button list may be gone by
        // the time of the click.
        connect(button, &QPushButton::clicked, this, [this, callback = entry.onPressed] {
            // Close first: the callback may open a browser or another dialog.
            accept();
            if (callback)
                callback();
        });
        row->addWidget(button);
        _buttons.append(button);
    }
    column->addLayout(row);
    // The buttons are not auto-default, so Enter works at once only because the first one is given
    // the focus here.
    if (!_buttons.isEmpty())
        _buttons.first()->setFocus(Qt::OtherFocusReason);
}

Dialog* Dialog::present(QWidget* parent, const QString& title, const QString& text,
                        const QList<DialogButton>& buttons)
{
    // The top-level window becomes the parent, so the dialog is modal to the whole window even
    // when a nested widget is passed.
    auto* dialog = new Dialog(title, text, buttons, parent ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

QString Dialog::title() const
{
    return _title->text();
}

QString Dialog::text() const
{
    return _text->text();
}

} // namespace tarvik::ui
