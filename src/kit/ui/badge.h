#pragma once

#include <QLabel>

namespace tarvik::ui {

// A small rounded label. Its text is always plain. A clickable badge takes tab focus, shows a
// hand cursor and emits clicked() on a left click or on Space/Enter.
class Badge final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Badge)
    // Read by the accessible interface: a clickable badge is a button with a Press action.
    Q_PROPERTY(bool clickable READ isClickable)

public:
    enum class Variant { Outline, Secondary };
    Q_ENUM(Variant)

    explicit Badge(const QString& text = {}, Variant variant = Variant::Secondary,
                   QWidget* parent = nullptr);

    void setText(const QString& text); // also the accessible name
    Variant variant() const { return _variant; }
    void setVariant(Variant variant);
    bool isClickable() const { return _clickable; }
    void setClickable(bool clickable);
    // What a click does: emits clicked() while clickable.
    Q_INVOKABLE void activate();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Variant _variant;
    bool _clickable = false;
    bool _pressed = false;
};

} // namespace tarvik::ui
