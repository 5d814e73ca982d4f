#pragma once

#include "ui/theme.h"

#include <QPushButton>

class QKeyEvent;

#include <optional>

namespace tarvik::ui {

class Spinner;

// A push button in one of the kit's variants, with an optional leading icon tinted to match.
// Tab focus only (a click does not take focus from a text field); the focus ring shows then.
// Space and Enter press it, wherever it sits (Qt's push button takes Enter only as a default).
class Button final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Button)

public:
    enum class Variant { Primary, Outline, Destructive, Link, Ghost };
    Q_ENUM(Variant)

    explicit Button(const QString& text = {}, Variant variant = Variant::Primary,
                    QWidget* parent = nullptr);

    // A square borderless button showing only an icon (header bars, toasts). The accessible
    // name doubles as its tooltip.
    static Button* iconOnly(const QString& iconName, const QString& accessibleName,
                            QWidget* parent = nullptr);

    // An icon-only button's name for assistive technology, also its tooltip.
    void setIconOnlyName(const QString& name);

    Variant variant() const { return _variant; }
    void setVariant(Variant variant);

    // Leading icon by name (see icon.h); empty for none.
    QString iconName() const { return _iconName; }
    void setIconName(const QString& name);

    // Busy: a spinner replaces the label (the width stays). Does not change enabled; a busy
    // button is normally disabled by its owner as well.
    // The colour of the icon and the spinner; by default the variant's text colour.
    void setIconRole(std::optional<Role> role);

    bool isBusy() const { return _busy; }
    void setBusy(bool busy);
    Spinner* spinner() const { return _spinner; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _restyle();
    QColor _foreground() const;

    Variant _variant;
    QString _iconName;
    bool _busy = false;
    bool _iconOnly = false;
    std::optional<Role> _iconRole;
    Spinner* _spinner;
};

// Enter (or Return) without modifiers clicks `button`, as Space does, for every control of the
// kit that acts; true when the key was taken.
bool clickOnEnter(QAbstractButton& button, const QKeyEvent* event);

} // namespace tarvik::ui
