#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace tarvik {

namespace ui {
class IconLabel;
}

// The home screen's status light: a bordered circle around the status icon, with a soft glow
// around it when asked. Fill, border and glow blend into a new look over 400 ms; the icon is the
// caller's to change. It takes no input.
class StatusIndicator final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusIndicator)
    // One picture to assistive technology, named by its owner after the status it shows.
    Q_CLASSINFO("accessibleRole", "graphic")
    Q_CLASSINFO("accessibleLeaf", "true")

public:
    struct Look {
        QColor fill;
        QColor border;
        QColor glow; // fully transparent: no glow

        friend bool operator==(const Look&, const Look&) = default;
    };

    static constexpr int kIconSize = 56;
    static constexpr int kBlendMs = 400;

    explicit StatusIndicator(QWidget* parent = nullptr);

    // The first look is taken at once; later ones blend from what is painted now.
    void setLook(const Look& look);
    Look look() const { return _current; } // as painted right now
    Look targetLook() const { return _to; }
    bool hasGlow() const { return _to.glow.alpha() > 0; }

    ui::IconLabel* icon() const { return _icon; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _blend(qreal t);

    ui::IconLabel* _icon;
    QVariantAnimation* _animation;
    Look _requested;
    Look _from;
    Look _to;
    Look _current;
    bool _hasLook = false;
};

} // namespace tarvik
