#pragma once

#include "ui/theme.h"

#include <QIcon>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace tarvik::ui {

// Line icons drawn from the SVGs in resources/icons (":/icons/<name>.svg"), tinted with one
// colour. Known names: mail, lock, user, key-round, circle-alert, info, loader-circle,
// circle-stop, power-off, circle-check, play, square, settings, log-out, chevron-left,
// refresh-cw, external-link, tag, download, globe, shield, x, copy, bell.

// A size x size (logical pixels) pixmap at the given device pixel ratio; null for an unknown name.
QPixmap iconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio);

// An icon that renders from SVG at whatever size and pixel ratio it is painted with. Its disabled
// mode is the same colour at half opacity.
QIcon icon(const QString& name, const QColor& color);
// Same, leaving trailingGap logical pixels of the requested width empty after the glyph (a
// button's icon before its label).
QIcon iconWithGap(const QString& name, const QColor& color, int trailingGap);

// Same, as a pixmap for one widget: sized for the screen the widget is on.
QPixmap icon(const QString& name, const QColor& color, int size,
             const QWidget* forWidget = nullptr);

// Shows one icon and repaints it whenever the theme changes. Its colour is a theme role
// (default: foreground) or a fixed colour; it can be rotated about its centre (a turning loader).
class IconLabel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconLabel)

public:
    explicit IconLabel(const QString& name, int size = 16, Role role = Role::Foreground,
                       QWidget* parent = nullptr);

    QString name() const { return _name; }
    void setName(const QString& name);
    int iconSize() const { return _size; }
    void setIconSize(int size);
    void setRole(Role role);
    // A fixed colour that wins over the role; an invalid colour returns to the role.
    void setColor(const QColor& color);
    QColor color() const;
    // Clockwise, in degrees.
    void setRotation(qreal degrees);
    qreal rotation() const { return _rotation; }

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _name;
    int _size;
    Role _role;
    QColor _color;
    qreal _rotation = 0;
};

} // namespace tarvik::ui
