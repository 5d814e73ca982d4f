/*
 * Shows a message as an icon beside wrapped text, in a default or a destructive look. The
 * constructor and both look setters store their values and go through _restyle(), which derives
 * icon, colours and text style from _variant and _iconName together. The text takes its own path,
 * to the label and the accessible name at once. Announcing is tied to being shown, not to a change
 * of text or variant.
 */
#include "ui/alert.h"

#include "ui/accessibility.h"
#include "ui/icon.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

Alert::Alert(const QString& text, Variant variant, const QString& iconName, QWidget* parent)
    : QFrame(parent), _variant(variant), _iconName(iconName),
      _icon(new IconLabel(QString(), 16, Role::Foreground, this)), _label(new QLabel(this))
{
    installAccessibility();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(_icon, 0, Qt::AlignTop);
    // Markup in a message appears as typed instead of being rendered.
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(_label, 1);
    // Line the icon up with the first line of text.
    _icon->setFixedSize(16, _label->fontMetrics().height());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setText(text);
    // Gives the icon its first name, as it was created with an empty one.
    _restyle();
}

QString Alert::text() const
{
    return _label->text();
}

void Alert::setText(const QString& text)
{
    _label->setText(text);
    // Assistive technology reads the alert as one object without children, so the text must be its
    // name too.
    setAccessibleName(text);
}

void Alert::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    if (_variant == Variant::Destructive)
        announce(this);
}

void Alert::setVariant(Variant variant)
{
    _variant = variant;
    _restyle();
}

void Alert::setIconName(const QString& name)
{
    _iconName = name;
    _restyle();
}

void Alert::_restyle()
{
    const bool destructive = _variant == Variant::Destructive;
    // A name set by the caller wins and survives later variant changes; an empty one follows the
    // variant.
    _icon->setName(!_iconName.isEmpty() ? _iconName : destructive ? u"circle-alert"_s : u"info"_s);
    _icon->setRole(destructive ? Role::Destructive : Role::Foreground);
    setProperty("variant", destructive ? u"destructive"_s : u"default"_s);
    Theme::setTextStyle(_label, destructive ? TextStyle::Error : TextStyle::Body);
    // Style rules that select on a property are not evaluated again when it changes, so this comes
    // after the new value is set.
    Theme::repolish(this);
}

} // namespace tarvik::ui
