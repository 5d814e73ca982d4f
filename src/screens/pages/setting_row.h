#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QHBoxLayout;

namespace tarvik {

// One row of a settings card: a leading icon, a label above a muted value, and an optional
// trailing element. With a tap action the whole row is one clickable area (rounded, hover and
// press feedback, hand cursor, Tab focus with Space/Enter); without one it ignores the pointer.
class SettingRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingRow)
    // Assistive technology reads a row as one object (label as name, value as description): a
    // button with a Press action while it has a tap action, plain text otherwise. A control of
    // its own at the end (a switch, a choice of segments) stays its one child, named like the row.
    Q_CLASSINFO("accessibleLeaf", "true")
    Q_PROPERTY(bool clickable READ isClickable)
    Q_PROPERTY(QWidget* accessibleControl READ accessibleControl)

public:
    SettingRow(const QString& iconName, const QString& value, const QString& label,
               QWidget* trailing, QWidget* parent = nullptr);

    QString label() const;
    QString value() const;
    // Both also name the row for assistive technology.
    void setLabel(const QString& label);
    void setValue(const QString& value);
    QLabel* valueLabel() const { return _value; }
    QWidget* trailing() const { return _trailing; }
    // The trailing element when the user can operate it (it or a part of it takes the keyboard
    // focus), else null.
    QWidget* accessibleControl() const;

    // An empty action makes the row inert.
    void setOnTap(std::function<void()> onTap);
    bool isClickable() const { return static_cast<bool>(_onTap); }
    // What a click does: runs the tap action, if there is one.
    Q_INVOKABLE void activate() { _tap(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _tap();

    QLabel* _label;
    QLabel* _value;
    QWidget* _trailing;
    std::function<void()> _onTap;
    bool _pressed = false;
    bool _hovered = false;
};

} // namespace tarvik
