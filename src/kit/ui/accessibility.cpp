#include "ui/accessibility.h"

#include "ui/alert.h"
#include "ui/icon.h"
#include "ui/tab_switch.h"
#include "ui/text_field.h"
#include "ui/toast_host.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QMetaClassInfo>
#include <QMetaObject>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

namespace {

// A widget read as one object: whatever it holds (icons, the labels its own name already says)
// is not offered as children.
class LeafAccessible : public QAccessibleWidget {
public:
    LeafAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

// One segment of a TabSwitch. Qt would call it a checkable button whose Toggle flips its state;
// here it is a page tab whose Press and Toggle both select it, as a click does (the switch
// follows its segments' checked state, however it changes).
class TabSegmentAccessible final : public QAccessibleWidget {
public:
    explicit TabSegmentAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTab)
    {
    }

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return button()->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = button()->isChecked();
        s.checkable = false;
        s.checked = false;
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << pressAction() << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (!widget()->isEnabled())
            return;
        if (name == pressAction())
            button()->click();
        else if (name == toggleAction())
            button()->toggle();
        else
            QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A kit or page widget that says what it is through its class: "accessibleRole" and
// "accessibleLeaf" class infos, and a "clickable" property with an invokable activate() for one
// that acts as a button while clickable (Press does exactly what a click does).
class DeclaredAccessible final : public LeafAccessible {
public:
    DeclaredAccessible(QWidget* widget, QAccessible::Role role, bool leaf, bool pressable)
        : LeafAccessible(widget, role), _leaf(leaf), _pressable(pressable)
    {
    }

    bool clickable() const { return _pressable && widget()->property("clickable").toBool(); }

    QAccessible::Role role() const override
    {
        if (_pressable)
            return clickable() ? QAccessible::Button : QAccessible::StaticText;
        return QAccessibleWidget::role();
    }

    // A leaf hides its parts, all but a control of its own it names ("accessibleControl"), which
    // the user must still reach and operate.
    QWidget* control() const
    {
        if (!_leaf)
            return nullptr;
        auto* own = widget()->property("accessibleControl").value<QWidget*>();
        return own && own->isVisibleTo(widget()) ? own : nullptr;
    }

    int childCount() const override
    {
        return _leaf ? (control() ? 1 : 0) : QAccessibleWidget::childCount();
    }
    QAccessibleInterface* child(int index) const override
    {
        if (!_leaf)
            return QAccessibleWidget::child(index);
        QWidget* own = control();
        return own && index == 0 ? QAccessible::queryAccessibleInterface(own) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!_leaf)
            return QAccessibleWidget::indexOfChild(child);
        QWidget* own = control();
        return own && child && child->object() == own ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!_leaf)
            return QAccessibleWidget::childAt(x, y);
        QWidget* own = control();
        if (!own)
            return nullptr;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(own);
        return iface && iface->rect().contains(x, y) ? iface : nullptr;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (clickable() && widget()->isEnabled())
            names << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            if (clickable() && widget()->isEnabled())
                QMetaObject::invokeMethod(widget(), "activate");
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool _leaf;
    bool _pressable;
};

// An alert is one message: the error line is an alert, the notice plain text.
class AlertAccessible final : public LeafAccessible {
public:
    explicit AlertAccessible(Alert* alert) : LeafAccessible(alert, QAccessible::AlertMessage) {}

    QAccessible::Role role() const override
    {
        return static_cast<Alert*>(widget())->variant() == Alert::Variant::Destructive
                   ? QAccessible::AlertMessage
                   : QAccessible::StaticText;
    }
};

// A toast is a notification, a failure toast an alert; its close control is its one child.
class ToastAccessible final : public QAccessibleWidget {
public:
    explicit ToastAccessible(QWidget* toast) : QAccessibleWidget(toast, QAccessible::Notification)
    {
    }

    QAccessible::Role role() const override
    {
        return widget()->property("variant").toString() == u"destructive"_s
                   ? QAccessible::AlertMessage
                   : QAccessible::Notification;
    }
};

// A toast's close control. It is drawn only while the pointer is over the toast or while it has
// the focus, but a user of assistive technology has neither: it is offered for as long as the
// toast shows, where it sits. Press closes the toast as a click does; SetFocus shows it with the
// keyboard focus, from where Space or Enter close the toast too.
class ToastCloseAccessible final : public LeafAccessible {
public:
    explicit ToastCloseAccessible(QAbstractButton* button)
        : LeafAccessible(button, QAccessible::Button)
    {
    }

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    Toast* toast() const { return static_cast<Toast*>(widget()->parentWidget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = LeafAccessible::state();
        s.invisible = !toast()->isVisible();
        return s;
    }

    // Where it is drawn when it shows: it keeps its place in the toast while hidden.
    QRect rect() const override
    {
        if (!toast()->isVisible())
            return {};
        return {widget()->mapToGlobal(QPoint(0, 0)), widget()->size()};
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled() && toast()->isVisible())
            names << pressAction();
        return names + LeafAccessible::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (!widget()->isEnabled() || !toast()->isVisible())
            return;
        if (name == pressAction())
            button()->click();
        else if (name == setFocusAction())
            toast()->focusClose();
        else
            LeafAccessible::doAction(name);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// A line edit's clear button. Qt keeps it shown, fully transparent, over an empty field until the
// first text comes and fades it out when the field empties: it is offered while there is text to
// clear, and Press clears it as a click does.
class ClearButtonAccessible final : public LeafAccessible {
public:
    explicit ClearButtonAccessible(QAbstractButton* button)
        : LeafAccessible(button, QAccessible::Button)
    {
    }

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    bool offered() const
    {
        const auto* field = static_cast<const QLineEdit*>(widget()->parentWidget());
        return widget()->isVisible() && !field->text().isEmpty();
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = LeafAccessible::state();
        s.invisible = !offered();
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled() && offered())
            names << pressAction();
        return names + LeafAccessible::actionNames();
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            if (widget()->isEnabled() && offered())
                button()->click();
            return;
        }
        LeafAccessible::doAction(name);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Icons are decoration: what they stand for is said by the control or text beside them.
class DecorationAccessible final : public LeafAccessible {
public:
    explicit DecorationAccessible(QWidget* widget) : LeafAccessible(widget, QAccessible::Graphic) {}

    QAccessible::State state() const override
    {
        QAccessible::State s = LeafAccessible::state();
        s.invisible = true;
        return s;
    }
};

QAccessible::Role roleNamed(const char* name)
{
    const QByteArray n(name);
    if (n == "graphic")
        return QAccessible::Graphic;
    if (n == "text")
        return QAccessible::StaticText;
    if (n == "alert")
        return QAccessible::AlertMessage;
    return QAccessible::Client;
}

const char* classInfo(const QMetaObject* meta, const char* name)
{
    const int index = meta->indexOfClassInfo(name);
    return index >= 0 ? meta->classInfo(index).value() : nullptr;
}

QAccessibleInterface* kitFactory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const QMetaObject* meta = widget->metaObject();
    // Only for the object's own class: a base class's turn means no rule matched it.
    if (className != QLatin1StringView(meta->className()))
        return nullptr;

    if (qobject_cast<TabSegment*>(widget))
        return new TabSegmentAccessible(widget);
    if (qobject_cast<TabSwitch*>(widget))
        return new QAccessibleWidget(widget, QAccessible::PageTabList);
    if (auto* alert = qobject_cast<Alert*>(widget))
        return new AlertAccessible(alert);
    if (qobject_cast<Toast*>(widget))
        return new ToastAccessible(widget);
    // A toast's one button is its close control (asked for while the toast is still being built,
    // so known by where it sits rather than by the toast's member).
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && qobject_cast<Toast*>(widget->parentWidget()))
        return new ToastCloseAccessible(button);
    if (qobject_cast<IconLabel*>(widget))
        return new DecorationAccessible(widget);
    // A text field's leading icon and its clear button are tool buttons of Qt's own, of one
    // class: the icon does nothing, the clear button is a control.
    if (TextField::isClearButton(widget))
        return new ClearButtonAccessible(static_cast<QAbstractButton*>(widget));
    if (className == u"QLineEditIconButton"_s && qobject_cast<TextField*>(widget->parentWidget()))
        return new DecorationAccessible(widget);

    const char* role = classInfo(meta, "accessibleRole");
    const char* leaf = classInfo(meta, "accessibleLeaf");
    const bool pressable =
        meta->indexOfProperty("clickable") >= 0 && meta->indexOfMethod("activate()") >= 0;
    if (!role && !leaf && !pressable)
        return nullptr;
    return new DeclaredAccessible(widget, role ? roleNamed(role) : QAccessible::Client,
                                  leaf && QByteArray(leaf) == "true", pressable);
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&kitFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void announce(QWidget* widget)
{
    if (!widget)
        return;
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace tarvik::ui
