/*
 * Arranges items in centred lines that wrap at the available width. One routine, _layout(), does
 * the arithmetic for both heightForWidth(), which only measures, and setGeometry(), which also
 * moves the items, so the reported height matches the placement. The layout owns its items from
 * addItem() until takeAt() hands them back.
 */
#include "ui/flow_layout.h"

#include <QWidget>

namespace tarvik::ui {

FlowLayout::FlowLayout(QWidget* parent, int horizontalGap, int verticalGap)
    : QLayout(parent), _hGap(horizontalGap), _vGap(verticalGap)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // QLayout leaves its items to the subclass; the widgets they refer to are not deleted here,
    // unlike in clear().
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::clear()
{
    while (QLayoutItem* item = takeAt(0)) {
        // Deferred deletion lets clear() be called from a signal handler of one of these widgets.
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item)
{
    _items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    // The loops in clear() and the destructor end on this null, so an index past the end must not
    // assert.
    if (index < 0 || index >= _items.size())
        return nullptr;
    QLayoutItem* item = _items.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    return _layout(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    // Each item can have a line to itself, so the widest and the tallest item set the minimum, not
    // their sum.
    QSize size;
    for (const QLayoutItem* item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One line of everything: what the layout would like with room to spare.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        width += (width ? _hGap : 0) + s.width();
        height = std::max(height, s.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    _layout(rect, true);
}

int FlowLayout::_layout(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Line {
        QList<QLayoutItem*> items;
        int width = 0;
        int height = 0;
    };
    QList<Line> lines(1);
    for (QLayoutItem* item : _items) {
        if (item->isEmpty())
            continue;
        // An item wider than the area is cut to the area's width; the placing pass below must use
        // the same bound, or its positions would not match the line widths.
        const QSize s =
            item->sizeHint().boundedTo(QSize(std::max(area.width(), 1), QWIDGETSIZE_MAX));
        Line* line = &lines.last();
        // The first item of a line is taken without a test. With width 100, gap 8 and three items
        // 40 wide, two make 40 + 8 + 40 = 88, and the third would reach 136, so it wraps.
        if (!line->items.isEmpty() && line->width + _hGap + s.width() > area.width()) {
            lines.append(Line{});
            line = &lines.last();
        }
        line->width += (line->items.isEmpty() ? 0 : _hGap) + s.width();
        line->height = std::max(line->height, s.height());
        line->items.append(item);
    }
    int y = area.top();
    bool first = true;
    for (const Line& line : std::as_const(lines)) {
        // The one line created up front stays empty when there are no items or all are hidden; it
        // then adds neither height nor gap.
        if (line.items.isEmpty())
            continue;
        if (!first)
            y += _vGap;
        first = false;
        // In the same example the first line starts at (100 - 88) / 2 = 6 and the second at 30.
        int x = area.left() + std::max(0, (area.width() - line.width) / 2);
        for (QLayoutItem* item : line.items) {
            const QSize s =
                item->sizeHint().boundedTo(QSize(std::max(area.width(), 1), QWIDGETSIZE_MAX));
            if (apply)
                item->setGeometry(QRect(QPoint(x, y + (line.height - s.height()) / 2), s));
            x += s.width() + _hGap;
        }
        y += line.height;
    }
    const QMargins m = contentsMargins();
    return y - area.top() + m.top() + m.bottom();
}

} // namespace tarvik::ui
