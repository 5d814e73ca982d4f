#pragma once

#include <QAbstractButton>

namespace tarvik::ui {

// An on/off switch: a rounded track with a sliding knob. It is a checkable button, so a click,
// Space, Enter and the accessible Toggle action all flip it; owners react to toggled().
class Switch final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Switch)

public:
    explicit Switch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tarvik::ui
