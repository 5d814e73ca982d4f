/*
 * Draws a switch from the theme's colours and the button's checked, enabled and focus state. It
 * keeps no state of its own: QAbstractButton does the toggling, and paintEvent works out the whole
 * picture each time. Colours are looked up while painting, so a theme change needs just a repaint.
 */
#include "ui/switch.h"

#include "ui/button.h"
#include "ui/theme.h"

#include <QPainter>

namespace tarvik::ui {

namespace {
constexpr int kWidth = 36;
constexpr int kHeight = 20;
constexpr int kRing = 2; // room around the track for the focus ring
} // namespace

Switch::Switch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab and not by a click, so clicking with the mouse does not bring up the
    // ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize Switch::sizeHint() const
{
    return {kWidth + 2 * kRing, kHeight + 2 * kRing};
}

void Switch::paintEvent(QPaintEvent*)
{
    const Theme* theme = Theme::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);

    const QRectF track(kRing, (height() - kHeight) / 2.0, kWidth, kHeight);
    const qreal radius = kHeight / 2.0;
    if (hasFocus()) {
        // A pen 2 wide on a path 1 outside the track covers exactly the kRing pixels that
        // sizeHint() reserves.
        painter.setPen(QPen(theme->color(Role::Ring), kRing));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme->color(isChecked() ? Role::Primary : Role::Input));
    painter.drawRoundedRect(track, radius, radius);

    // The knob is 16 across with a gap of 2 around it: its left edge is at 4 when off (2 + 2) and
    // at 20 when on (38 - 2 - 16).
    const qreal knob = kHeight - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    // Off, the knob takes the muted text colour: the background colour would all but vanish on
    // the dark scheme's track.
    painter.setBrush(theme->color(isChecked() ? Role::PrimaryForeground : Role::MutedForeground));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

void Switch::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, event))
        QAbstractButton::keyPressEvent(event);
}

} // namespace tarvik::ui
