/*
 * Paints a filled, bordered circle with an optional glow around a centred icon, and fades between
 * sets of colours. setLook() fixes the two ends of a fade, the animation drives _blend() from 0 to
 * 1, and _blend() stores the mixed colours in _current and asks for a repaint. paintEvent() reads
 * only _current, so a fade can be interrupted at any point and continue from there.
 */
#include "pages/status_indicator.h"

#include "ui/icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

constexpr int kPadding = 32; // between the icon and the border
constexpr int kDiameter = StatusIndicator::kIconSize + 2 * kPadding;
constexpr int kBorder = 2;
constexpr qreal kGlowSpread = 4;
constexpr qreal kGlowBlur = 32;
// Room around the circle for the glow to fade out completely.
constexpr int kGlowRoom = int(kGlowSpread + kGlowBlur);
// With a 56 px icon the circle is 56 + 2 * 32 = 120 across, the glow needs 36 on each side, and
// the widget is 192 square.
constexpr int kSide = kDiameter + 2 * kGlowRoom;

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    const auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()),
                            lerp(a.blueF(), b.blueF()), lerp(a.alphaF(), b.alphaF()));
}

// A glow that appears or goes away only fades; it does not drift through other colours.
QColor withHue(const QColor& transparentOrNot, const QColor& hue)
{
    // Borrows the other end's hue at alpha 0. Fading in from transparent black would otherwise
    // pass through darkened shades of the glow.
    if (transparentOrNot.alpha() > 0 || !hue.isValid())
        return transparentOrNot;
    QColor c = hue;
    c.setAlpha(0);
    return c;
}

} // namespace

StatusIndicator::StatusIndicator(QWidget* parent)
    : QWidget(parent),
      _icon(new ui::IconLabel(u"power-off"_s, kIconSize, ui::Role::MutedForeground, this)),
      _animation(new QVariantAnimation(this))
{
    setObjectName(u"statusIndicator"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kSide, kSide);
    _icon->setObjectName(u"statusIcon"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_icon, 0, Qt::AlignCenter);

    _animation->setObjectName(u"lookAnimation"_s);
    _animation->setDuration(kBlendMs);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _blend(value.toReal()); });
}

void StatusIndicator::setLook(const Look& look)
{
    // Compared with the look as requested, not with _to, whose glow may have been rewritten by
    // withHue(); otherwise repeating the same look could restart the fade.
    if (_hasLook && look == _requested)
        return;
    _animation->stop();
    _requested = look;
    _to = look;
    if (!_hasLook) {
        _hasLook = true;
        _from = _current = look;
        update();
        return;
    }
    // Starts from the colours on screen, so a change in the middle of a fade does not jump.
    _from = _current;
    _from.glow = withHue(_from.glow, _to.glow);
    _to.glow = withHue(_to.glow, _from.glow);
    _animation->start();
}

void StatusIndicator::_blend(qreal t)
{
    _current = {mix(_from.fill, _to.fill, t), mix(_from.border, _to.border, t),
                mix(_from.glow, _to.glow, t)};
    // Ends on the exact target, free of rounding from the mix, so that look() equals targetLook().
    if (t >= 1.0)
        _current = _to;
    update();
}

QSize StatusIndicator::sizeHint() const
{
    return {kSide, kSide};
}

void StatusIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal radius = kDiameter / 2.0;

    if (_current.glow.alpha() > 0) {
        // A blurred ring outside the circle, like a box shadow with no offset: the circle grown
        // by the spread, its edge smeared by a Gaussian whose sigma is half the blur radius.
        const qreal edge = radius + kGlowSpread;
        // Here radius is 60, edge 64, outer 96 and sigma 16; outer is just half the widget's side,
        // so the glow is not clipped.
        const qreal outer = edge + kGlowBlur;
        const qreal sigma = kGlowBlur / 2;
        QRadialGradient gradient(centre, outer);
        for (int i = 0; i <= 24; ++i) {
            const qreal r = outer * i / 24.0;
            // Share of the glow left at distance r: about 0.6 at the circle's rim, 0.5 at r = 64
            // and 0.02 at r = 96.
            const qreal coverage = 0.5 * std::erfc((r - edge) / (sigma * std::sqrt(2.0)));
            QColor c = _current.glow;
            c.setAlphaF(float(_current.glow.alphaF() * coverage));
            gradient.setColorAt(r / outer, c);
        }
        // The circle is cut out of the glow, so that a translucent fill does not show it
        // underneath.
        QPainterPath ring;
        ring.addEllipse(centre, outer, outer);
        QPainterPath circle;
        circle.addEllipse(centre, radius, radius);
        p.fillPath(ring.subtracted(circle), gradient);
    }

    p.setPen(QPen(_current.border, kBorder));
    p.setBrush(_current.fill);
    // The pen is centred on the outline, so the radius shrinks by half its width: at 59 the 2 px
    // border ends exactly at 60.
    const qreal inner = radius - kBorder / 2.0;
    p.drawEllipse(centre, inner, inner);
}

} // namespace tarvik
