/*
 * Turns named SVG resources into tinted pixmaps, icons and a small widget. All of them end in
 * iconPixmap(), which renders a glyph once per name, colour, size and pixel ratio and keeps it in
 * QPixmapCache. TintedSvgEngine calls it whenever a QIcon is drawn, and IconLabel on each paint,
 * so neither stores pixels of its own.
 */
#include "ui/icon.h"

#include "ui/accessibility.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

using namespace Qt::StringLiterals;

// The kit lives in a static library; its resources are only linked in when something asks.
static void initKitResources()
{
    // The macro declares an external function, so it has to be expanded outside any namespace to
    // link.
    Q_INIT_RESOURCE(resources);
}

namespace tarvik::ui {

namespace {

// Holds the recipe for an icon rather than an image, so one QIcon stays sharp at different sizes
// and pixel ratios.
class TintedSvgEngine final : public QIconEngine {
public:
    TintedSvgEngine(QString name, QColor color, int gap)
        : _name(std::move(name)), _color(color), _gap(gap)
    {
    }

    QIconEngine* clone() const override { return new TintedSvgEngine(_name, _color, _gap); }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        const int side = std::min(size.width(), size.height());
        const QPixmap glyph = iconPixmap(_name, _colorFor(mode), side, scale);
        // _gap only switches the padding on; the empty width is whatever the requested size has
        // beyond the square glyph. A 20 x 16 request at scale 2 gives a 40 x 32 pixmap with the 32
        // x 32 glyph at its left.
        if (_gap <= 0 || glyph.isNull() || size.width() <= side)
            return glyph;
        QPixmap padded(size * scale);
        padded.fill(Qt::transparent);
        padded.setDevicePixelRatio(scale);
        QPainter(&padded).drawPixmap(0, 0, glyph);
        return padded;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap pm = scaledPixmap(rect.size(), mode, state, dpr);
        // Centring needs logical pixels: a 40 x 32 pixmap at ratio 2 counts as 20 x 16.
        const QSize logical = (QSizeF(pm.size()) / pm.devicePixelRatio()).toSize();
        const QPoint at = rect.topLeft() + QPoint((rect.width() - logical.width()) / 2,
                                                  (rect.height() - logical.height()) / 2);
        painter->drawPixmap(at, pm);
    }

    QString iconName() override { return _name; }

private:
    QColor _colorFor(QIcon::Mode mode) const
    {
        if (mode != QIcon::Disabled)
            return _color;
        QColor faded = _color;
        // Scales the colour's own alpha, so a colour at 0.8 fades to 0.4. The alpha is part of the
        // cache key, which keeps the disabled glyph apart from the normal one.
        faded.setAlphaF(faded.alphaF() * 0.5f);
        return faded;
    }

    QString _name;
    QColor _color;
    int _gap;
};

} // namespace

QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio)
{
    // A static initializer runs once, on the first call and before any resource path is looked up.
    static const bool resourcesReady = (initKitResources(), true);
    Q_UNUSED(resourcesReady);
    if (size <= 0 || name.isEmpty())
        return {};
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Every input that changes the pixels must be in the key; opaque red "lock" at size 16 and
    // ratio 2 gives "tarvik-icon:lock:ffff0000:16:2".
    const QString key = u"tarvik-icon:%1:%2:%3:%4"_s.arg(name)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(size)
                            .arg(dpr);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;

    const QString path = u":/icons/"_s + name + u".svg"_s;
    if (!QFile::exists(path)) {
        qWarning("tarvik: no icon named %s", qUtf8Printable(name));
        return {};
    }
    QSvgRenderer renderer(path);
    // Rounded up so that a fractional ratio does not cut the glyph short: 18 x 1.25 = 22.5 becomes
    // 23.
    const int side = static_cast<int>(std::ceil(size * dpr));
    pm = QPixmap(side, side);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, side, side));
        // Keep the drawn shape, replace its colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pm.rect(), color);
    }
    // Set after drawing, because the painter above works in device pixels, and before the insert,
    // so that cached copies carry the ratio.
    pm.setDevicePixelRatio(dpr);
    QPixmapCache::insert(key, pm);
    return pm;
}

QIcon icon(const QString& name, const QColor& color)
{
    return QIcon(new TintedSvgEngine(name, color, 0));
}

QIcon iconWithGap(const QString& name, const QColor& color, int trailingGap)
{
    return QIcon(new TintedSvgEngine(name, color, trailingGap));
}

QPixmap icon(const QString& name, const QColor& color, int size, const QWidget* forWidget)
{
    // Without a widget the application's ratio is used, which is the highest among the screens.
    const qreal dpr = forWidget ? forWidget->devicePixelRatioF() : qGuiApp->devicePixelRatio();
    return iconPixmap(name, color, size, dpr);
}

IconLabel::IconLabel(const QString& name, int size, Role role, QWidget* parent)
    : QWidget(parent), _name(name), _size(size), _role(role)
{
    installAccessibility();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void IconLabel::setName(const QString& name)
{
    if (_name == name)
        return;
    _name = name;
    update();
}

void IconLabel::setIconSize(int size)
{
    if (_size == size)
        return;
    _size = size;
    updateGeometry();
    update();
}

void IconLabel::setRole(Role role)
{
    _role = role;
    // Clearing the fixed colour is what lets the role take effect again in color().
    _color = QColor();
    update();
}

void IconLabel::setColor(const QColor& color)
{
    _color = color;
    update();
}

QColor IconLabel::color() const
{
    return _color.isValid() ? _color : Theme::instance()->color(_role);
}

void IconLabel::setRotation(qreal degrees)
{
    if (qFuzzyCompare(_rotation, degrees))
        return;
    _rotation = degrees;
    update();
}

void IconLabel::paintEvent(QPaintEvent*)
{
    const QPixmap pm = iconPixmap(_name, color(), _size, devicePixelRatioF());
    if (pm.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // QRectF gives the true middle, 8.0 for a width of 16, where the integer QRect::center() would
    // give 7 and make a turning icon wobble.
    const QPointF centre = QRectF(rect()).center();
    p.translate(centre);
    if (_rotation != 0)
        p.rotate(_rotation);
    p.drawPixmap(QPointF(-_size / 2.0, -_size / 2.0), pm);
}

} // namespace tarvik::ui
