/*
 * Builds a row of checkable buttons, one per tab, and keeps one of them checked. Clicks and
 * outside callers both go through setCurrentValue(), which finds the button with segment() and
 * updates _current; only the click handler emits changed().
 */
#include "ui/tab_switch.h"

#include <QHBoxLayout>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

TabSwitch::TabSwitch(const QList<Tab>& tabs, QWidget* parent) : QFrame(parent), _tabs(tabs)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (const Tab& tab : tabs) {
        auto* segment = new QPushButton(tab.label, this);
        segment->setObjectName(u"tab_"_s + tab.value);
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setFocusPolicy(Qt::TabFocus);
        segment->setFixedHeight(28);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segment->setAccessibleName(tab.label);
        connect(segment, &QPushButton::clicked, this, [this, value = tab.value] {
            // Compared before setCurrentValue() overwrites _current: with "a" current, a click on
            // "b" emits changed("b") and a second click emits nothing.
            const bool changedValue = value != _current;
            setCurrentValue(value); // a click on the selected segment keeps it selected
            if (changedValue)
                emit changed(value);
        });
        row->addWidget(segment);
        _segments.append(segment);
    }
    if (!tabs.isEmpty())
        setCurrentValue(tabs.first().value);
}

void TabSwitch::setCurrentValue(const QString& value)
{
    QPushButton* selected = segment(value);
    if (!selected)
        return;
    _current = value;
    // A click has already toggled its checkable button, so every segment is set again, including
    // the selected one.
    for (QPushButton* s : std::as_const(_segments))
        s->setChecked(s == selected);
}

QPushButton* TabSwitch::segment(const QString& value) const
{
    // _segments is filled in the order of _tabs, so one index serves both.
    for (qsizetype i = 0; i < _tabs.size(); ++i)
        if (_tabs[i].value == value)
            return _segments[i];
    return nullptr;
}

QSize TabSwitch::sizeHint() const
{
    return {QFrame::sizeHint().width(), 36};
}

} // namespace tarvik::ui
