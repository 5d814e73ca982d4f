/*
 * Paints a three-quarter arc whose start angle comes from a looping animation. Each animation step
 * stores the new angle and asks for a repaint, and paintEvent reads angle, stroke and colour
 * afresh. Show and hide events start and stop the animation, so isSpinning() follows visibility.
 */
#include "ui/spinner.h"

#include "ui/language.h"

#include <QPainter>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

Spinner::Spinner(int size, QWidget* parent)
    : QWidget(parent), _size(size), _animation(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    bindTexts(this, [this] { setAccessibleName(tr("加载中")); });
    _animation->setStartValue(0.0);
    _animation->setEndValue(360.0);
    _animation->setDuration(1000);
    // -1 loops without end; 360 degrees looks the same as 0, so the wrap does not show.
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _angle = value.toReal();
        update();
    });
}

void Spinner::setSpinnerSize(int size)
{
    _size = size;
    // sizeHint() returns _size and the size policy is Fixed, so the layout has to ask again.
    updateGeometry();
    update();
}

void Spinner::setStrokeWidth(qreal width)
{
    _stroke = width;
    update();
}

void Spinner::setColor(const QColor& color)
{
    _color = color;
    update();
}

QColor Spinner::color() const
{
    return _color.isValid() ? _color : palette().color(foregroundRole());
}

bool Spinner::isSpinning() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min<qreal>({qreal(_size), qreal(width()), qreal(height())});
    const QRectF box(QRectF(rect()).center() - QPointF(side / 2, side / 2), QSizeF(side, side));
    // The pen straddles the arc's path, so half the stroke and one pixel more are taken off every
    // side: with side 16 and stroke 2 the inset is 2 and the arc's box 12 wide.
    const QRectF arc =
        box.adjusted(_stroke / 2 + 1, _stroke / 2 + 1, -_stroke / 2 - 1, -_stroke / 2 - 1);
    QPen pen(color(), _stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt counts angles counter-clockwise in 1/16 degree; the arc turns clockwise.
    p.drawArc(arc, int((90 - _angle) * 16), -270 * 16);
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _animation->start();
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _animation->stop();
}

} // namespace tarvik::ui
