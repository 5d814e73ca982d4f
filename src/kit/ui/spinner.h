#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace tarvik::ui {

// An indeterminate progress indicator: a circular arc turning once a second. It turns only
// while it is visible, so a hidden spinner costs nothing.
class Spinner final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Spinner)

public:
    // size: side in logical pixels (16 in buttons and rows, bigger for a page).
    explicit Spinner(int size = 16, QWidget* parent = nullptr);

    int spinnerSize() const { return _size; }
    void setSpinnerSize(int size);
    void setStrokeWidth(qreal width);
    // Invalid (the default): the widget's current text colour.
    void setColor(const QColor& color);
    QColor color() const;
    bool isSpinning() const;

    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int _size;
    qreal _stroke = 2;
    QColor _color;
    qreal _angle = 0;
    QVariantAnimation* _animation;
};

} // namespace tarvik::ui
