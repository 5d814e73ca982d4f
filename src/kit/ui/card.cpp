/*
 * Builds a framed panel from an outer column that holds the title label and, below it, a nested
 * column callers fill through contentLayout().
 */
#include "ui/card.h"

#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tarvik::ui {

Card::Card(const QString& title, QWidget* parent)
    : QFrame(parent), _title(new QLabel(this)), _content(new QVBoxLayout)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    Theme::setTextStyle(_title, TextStyle::CardTitle);
    outer->addWidget(_title);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(16);
    outer->addLayout(_content);
    setTitle(title);
}

QString Card::title() const
{
    return _title->text();
}

void Card::setTitle(const QString& title)
{
    _title->setText(title);
    // The box layout skips a hidden label together with its spacing, so an untitled card starts
    // with its content at the margin.
    _title->setVisible(!title.isEmpty());
}

} // namespace tarvik::ui
