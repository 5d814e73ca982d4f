/*
 * Builds a scroll area around a body widget with two nested layouts: _outer stacks a stretch, a
 * row and another stretch, and the row holds the column between two side stretches. The setters
 * adjust _outer alone, so the column's own content is left as it is.
 */
#include "ui/scroll_column.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tarvik::ui {

ScrollColumn::ScrollColumn(int maxWidth, QWidget* parent)
    : QScrollArea(parent), _column(new QWidget), _content(new QVBoxLayout(_column)),
      _outer(new QVBoxLayout)
{
    setWidgetResizable(true);
    // Not a stop of its own for Tab: the controls inside are, and reaching one scrolls it into
    // view.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* body = new QWidget;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    _column->setMaximumWidth(maxWidth);
    _column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(16);
    // The column gets 100 of 102 parts of the row until maxWidth stops it; the equal side
    // stretches then share the rest, which centres it.
    row->addWidget(_column, 100);
    row->addStretch(1);

    body->setLayout(_outer);
    _outer->setContentsMargins(24, 24, 24, 24);
    _outer->addStretch(0);
    _outer->addLayout(row);
    _outer->addStretch(1);
    setWidget(body);
}

void ScrollColumn::setVerticallyCentered(bool centred)
{
    _centred = centred;
    // Item 0 is the stretch above the row: at 1 it balances the one below, at 0 the lower one
    // takes the spare height.
    _outer->setStretch(0, centred ? 1 : 0);
}

void ScrollColumn::setMargins(int margin)
{
    _outer->setContentsMargins(margin, margin, margin, margin);
}

} // namespace tarvik::ui
