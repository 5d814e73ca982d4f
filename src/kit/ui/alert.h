#pragma once

#include <QFrame>

class QLabel;

namespace tarvik::ui {

class IconLabel;

// A bordered message box with a leading icon and plain, word-wrapped text.
class Alert final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Alert)

public:
    enum class Variant { Default, Destructive };
    Q_ENUM(Variant)

    // iconName empty: "info" for Default, "circle-alert" for Destructive.
    explicit Alert(const QString& text = {}, Variant variant = Variant::Default,
                   const QString& iconName = {}, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    Variant variant() const { return _variant; }
    void setVariant(Variant variant);
    void setIconName(const QString& name);
    QLabel* label() const { return _label; }

protected:
    // A destructive alert that appears is read out at once (an error line), without the focus.
    void showEvent(QShowEvent* event) override;

private:
    void _restyle();

    Variant _variant;
    QString _iconName;
    IconLabel* _icon;
    QLabel* _label;
};

} // namespace tarvik::ui
