/*
 * Extends QLineEdit with a themed leading icon, input-method hints and access to Qt's built-in
 * clear button. The icon is drawn in a theme colour, so _restyle builds it again on every theme
 * change as well as when its name changes. The clear button is found among the field's child tool
 * buttons by the name of its action.
 */
#include "ui/text_field.h"

#include "ui/icon.h"
#include "ui/theme.h"

#include <QAction>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

TextField::TextField(const QString& placeholder, const QString& iconName, QWidget* parent)
    : QLineEdit(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setPlaceholder(placeholder);
    setIconName(iconName);
    connect(this, &QLineEdit::returnPressed, this, &TextField::submitted);
    connect(Theme::instance(), &Theme::changed, this, &TextField::_restyle);
}

void TextField::setPlaceholder(const QString& placeholder)
{
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
}

void TextField::setIconName(const QString& name)
{
    _iconName = name;
    if (name.isEmpty()) {
        // Deleting the action also takes it off the field; the null pointer lets a later name add
        // a new one.
        delete _iconAction;
        _iconAction = nullptr;
        return;
    }
    // An existing action is kept and gets the new picture, so renaming the icon does not add a
    // second one.
    if (!_iconAction)
        _iconAction = addAction(QIcon(), QLineEdit::LeadingPosition);
    _restyle();
}

void TextField::setObscured(bool obscured)
{
    // The character itself comes from the style sheet (lineedit-password-character).
    setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

void TextField::setHint(Hint hint)
{
    _hint = hint;
    Qt::InputMethodHints hints = Qt::ImhNone;
    switch (hint) {
    case Hint::Text:
        break;
    case Hint::Email:
        hints = Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase;
        break;
    case Hint::Digits:
        hints = Qt::ImhDigitsOnly;
        break;
    }
    // setInputMethodHints replaces the whole set, so the password flags are added here or setting
    // a hint on an obscured field would drop them. An obscured Digits field ends up with
    // ImhDigitsOnly plus these three.
    if (isObscured())
        hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
    setInputMethodHints(hints);
}

void TextField::_restyle()
{
    if (_iconAction)
        _iconAction->setIcon(icon(_iconName, Theme::instance()->color(Role::MutedForeground)));
}

QAbstractButton* TextField::clearButton() const
{
    // The leading icon's action has a tool button among the direct children too, so the type alone
    // does not tell the clear button.
    for (QToolButton* button : findChildren<QToolButton*>(Qt::FindDirectChildrenOnly)) {
        if (isClearButton(button))
            return button;
    }
    return nullptr;
}

QAbstractButton* TextField::enableClearButton()
{
    setClearButtonEnabled(true);
    QAbstractButton* button = clearButton();
    // Without a button to return, the setting is taken back, so the caller can rely on nullptr
    // meaning that the field has none.
    if (!button)
        setClearButtonEnabled(false);
    return button;
}

bool TextField::isClearButton(const QWidget* widget)
{
    // QLineEdit tells its clear action by this name (isClearButtonEnabled looks for it); the
    // leading icon's button carries the field's own action.
    const auto* button = qobject_cast<const QToolButton*>(widget);
    return button && qobject_cast<const QLineEdit*>(button->parentWidget()) &&
           button->defaultAction() &&
           button->defaultAction()->objectName() == u"_q_qlineeditclearaction"_s;
}

QSize TextField::sizeHint() const
{
    return {QLineEdit::sizeHint().width(), 36};
}

QSize TextField::minimumSizeHint() const
{
    // The minimum height equals the hinted one, so a tight layout does not squeeze the field below
    // 36.
    return {QLineEdit::minimumSizeHint().width(), 36};
}

} // namespace tarvik::ui
