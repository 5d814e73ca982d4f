#pragma once

#include <QLineEdit>

class QAbstractButton;
class QAction;

namespace tarvik::ui {

// A one-line text field with a placeholder (also its accessible name), an optional leading icon,
// an optional obscuring character "•" and an input-method hint. Enter emits submitted(). The
// leading icon is decoration; the clear button (QLineEdit::setClearButtonEnabled) is a control
// whose name the field's owner gives it.
class TextField final : public QLineEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TextField)

public:
    enum class Hint { Text, Email, Digits };
    Q_ENUM(Hint)

    explicit TextField(const QString& placeholder = {}, const QString& iconName = {},
                       QWidget* parent = nullptr);

    void setPlaceholder(const QString& placeholder);
    QString iconName() const { return _iconName; }
    void setIconName(const QString& name);
    // Obscured: every character shows as "•".
    void setObscured(bool obscured);
    bool isObscured() const { return echoMode() == QLineEdit::Password; }
    void setHint(Hint hint);
    Hint hint() const { return _hint; }

    // The button that empties the field, while the clear button is enabled; nullptr otherwise.
    QAbstractButton* clearButton() const;
    // Turns the clear button on and returns it. Qt builds it and tells it only by a name of its
    // own; where that is not found (a Qt that names it otherwise) the field goes without one,
    // rather than with a control that nobody named, and nullptr comes back.
    QAbstractButton* enableClearButton();
    // Whether `widget` is a line edit's clear button (Qt builds it as one of its own tool buttons).
    static bool isClearButton(const QWidget* widget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void submitted();

private:
    void _restyle();

    QString _iconName;
    Hint _hint = Hint::Text;
    QAction* _iconAction = nullptr;
};

} // namespace tarvik::ui
