/*
 * Shows a short text label that can be switched to act as a button. While it is clickable, a left
 * click, Space, Return or Enter all end in activate(), which emits clicked(). setClickable() keeps
 * the flag, the property, the focus policy and the cursor in step. The accessible interface reads
 * that property and invokes activate() by name, so both names must stay as they are.
 */
#include "ui/badge.h"

#include "ui/accessibility.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

Badge::Badge(const QString& text, Variant variant, QWidget* parent)
    : QLabel(parent), _variant(variant)
{
    installAccessibility();
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setProperty("variant", variant == Variant::Outline ? u"outline"_s : u"secondary"_s);
    setProperty("clickable", false);
    setText(text);
}

// QLabel::setText is not virtual: a call through a QLabel pointer would change the text but leave
// the old accessible name.
void Badge::setText(const QString& text)
{
    QLabel::setText(text);
    setAccessibleName(text);
}

void Badge::setVariant(Variant variant)
{
    _variant = variant;
    setProperty("variant", variant == Variant::Outline ? u"outline"_s : u"secondary"_s);
    Theme::repolish(this);
}

void Badge::setClickable(bool clickable)
{
    _clickable = clickable;
    setProperty("clickable", clickable);
    // TabFocus lets the keyboard reach the badge without a mouse click taking the focus.
    setFocusPolicy(clickable ? Qt::TabFocus : Qt::NoFocus);
    if (clickable)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    Theme::repolish(this);
}

void Badge::activate()
{
    // Checked here as well, since activate() can be called without going through the mouse or key
    // handlers.
    if (_clickable)
        emit clicked();
}

void Badge::mousePressEvent(QMouseEvent* event)
{
    _pressed = _clickable && event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void Badge::mouseReleaseEvent(QMouseEvent* event)
{
    // Like a button: the click counts only when pressed and released over the badge.
    const bool click = _pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    // Any release ends the press: after left down, right down, right up, the later left up no
    // longer clicks.
    _pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        activate();
}

void Badge::keyPressEvent(QKeyEvent* event)
{
    if (_clickable && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                       event->key() == Qt::Key_Enter)) {
        activate();
        // The key is used up here; passing it on would let QLabel ignore it and a parent act on it
        // as well.
        return;
    }
    QLabel::keyPressEvent(event);
}

} // namespace tarvik::ui
