/*
 * Keeps a row of checkable segments in step with one current value. A segment's toggled() signal
 * leads to _onSegmentToggled, which reports the state to assistive technology, then lets
 * setCurrentValue move the selection and emits changed(). While setCurrentValue checks and
 * unchecks segments, _selecting keeps their signals from being taken for the user's choice. _tabs
 * and _segments run in parallel: the same index means the same tab.
 */
#include "ui/tab_switch.h"

#include "ui/accessibility.h"
#include "ui/button.h"

#include <QAccessible>
#include <QHBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

TabSegment::TabSegment(const QString& label, QWidget* parent) : QPushButton(label, parent)
{
    installAccessibility();
    setCheckable(true);
    // In a QDialog a push button is auto-default and would act as the dialog's default button
    // while focused.
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(label);
}

void TabSegment::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, event))
        QPushButton::keyPressEvent(event);
}

TabSwitch::TabSwitch(const QList<Tab>& tabs, QWidget* parent) : QFrame(parent), _tabs(tabs)
{
    installAccessibility();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    for (const Tab& tab : tabs) {
        auto* segment = new TabSegment(tab.label, this);
        segment->setObjectName(u"tab_"_s + tab.value);
        segment->setFixedHeight(28);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(segment, &QAbstractButton::toggled, this,
                [this, segment](bool checked) { _onSegmentToggled(segment, checked); });
        row->addWidget(segment);
        _segments.append(segment);
    }
    if (!tabs.isEmpty())
        setCurrentValue(tabs.first().value);
}

void TabSwitch::_onSegmentToggled(QPushButton* segment, bool checked)
{
    // A page tab's checked state is its selected state to assistive technology.
    QAccessible::State selected;
    // In a state change event the flags name what changed, not the new value, so this is set for
    // checking and unchecking alike.
    selected.selected = true;
    QAccessibleStateChangeEvent event(segment, selected);
    QAccessible::updateAccessibility(&event);
    if (_selecting)
        return;
    const qsizetype index = _segments.indexOf(segment);
    if (index < 0)
        return;
    const QString value = _tabs[index].value;
    if (!checked) {
        // The selected segment stays selected, as a click on it leaves it.
        if (value == _current)
            setCurrentValue(value);
        return;
    }
    if (value == _current)
        return;
    setCurrentValue(value);
    // Emitted last, so a slot that reads currentValue() gets the new value. Going from A to B
    // emits once: A's unchecking happens inside setCurrentValue and stops at _selecting.
    emit changed(value);
}

void TabSwitch::setCurrentValue(const QString& value)
{
    QPushButton* selected = segment(value);
    if (!selected)
        return;
    _current = value;
    // The previous value is put back afterwards instead of false, so a nested call does not lift
    // the guard of the outer one.
    const bool was = std::exchange(_selecting, true);
    for (QPushButton* s : std::as_const(_segments))
        s->setChecked(s == selected);
    _selecting = was;
}

QPushButton* TabSwitch::segment(const QString& value) const
{
    for (qsizetype i = 0; i < _tabs.size(); ++i)
        if (_tabs[i].value == value)
            return _segments[i];
    return nullptr;
}

void TabSwitch::setLabel(const QString& value, const QString& label)
{
    for (qsizetype i = 0; i < _tabs.size(); ++i) {
        if (_tabs[i].value != value)
            continue;
        _tabs[i].label = label;
        _segments[i]->setText(label);
        _segments[i]->setAccessibleName(label);
    }
}

QSize TabSwitch::sizeHint() const
{
    // 36 is the segments' height of 28 plus the row's margins of 4 above and below.
    return {QFrame::sizeHint().width(), 36};
}

} // namespace tarvik::ui
