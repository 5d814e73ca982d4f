/*
 * Keeps a push button's look in step with its variant, icon and the active theme. The variant,
 * icon and icon role setters store their value and call _restyle(), which also runs on
 * Theme::changed, so cursor, icon and spinner colour are derived in one place. Busy state takes
 * another path: it shows the child spinner and switches paintEvent() to a frame without contents.
 */
#include "ui/button.h"

#include "ui/accessibility.h"
#include "ui/icon.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

namespace {

constexpr int kHeight = 36;
constexpr int kIconSize = 16;
constexpr int kIconGap = 8;

// Gives the value _restyle() stores in the dynamic "variant" property; the return after the switch
// is reached only by a value outside the enumerators.
QString variantName(Button::Variant v)
{
    switch (v) {
    case Button::Variant::Primary:
        return u"primary"_s;
    case Button::Variant::Outline:
        return u"outline"_s;
    case Button::Variant::Destructive:
        return u"destructive"_s;
    case Button::Variant::Link:
        return u"link"_s;
    case Button::Variant::Ghost:
        return u"ghost"_s;
    }
    return u"primary"_s;
}

} // namespace

Button::Button(const QString& text, Variant variant, QWidget* parent)
    : QPushButton(text, parent), _variant(variant), _spinner(new Spinner(16, this))
{
    installAccessibility();
    setFocusPolicy(Qt::TabFocus);
    // Inside a dialog Qt makes push buttons auto-default, so Enter pressed in another field could
    // click one; with that off, Enter is left to keyPressEvent() of the focused button.
    setAutoDefault(false);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    setIconSize({kIconSize, kIconSize});
    _spinner->hide();
    connect(Theme::instance(), &Theme::changed, this, &Button::_restyle);
    _restyle();
}

void Button::setIconOnlyName(const QString& name)
{
    setAccessibleName(name);
    setToolTip(name);
}

Button* Button::iconOnly(const QString& iconName, const QString& accessibleName, QWidget* parent)
{
    auto* b = new Button({}, Variant::Ghost, parent);
    b->_iconOnly = true;
    b->setProperty("iconOnly", true);
    b->setIconOnlyName(accessibleName);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setIconName(iconName);
    // The constructor polished the button before "iconOnly" was set, and setIconName() found
    // "variant" unchanged and did not repolish, so this call is what applies the property.
    Theme::repolish(b);
    return b;
}

void Button::setVariant(Variant variant)
{
    if (_variant == variant)
        return;
    _variant = variant;
    _restyle();
}

void Button::setIconName(const QString& name)
{
    _iconName = name;
    _restyle();
}

void Button::setBusy(bool busy)
{
    if (_busy == busy)
        return;
    _busy = busy;
    _spinner->setVisible(busy);
    update();
}

void Button::setIconRole(std::optional<Role> role)
{
    _iconRole = role;
    _restyle();
}

QColor Button::_foreground() const
{
    if (_iconRole)
        return Theme::instance()->color(*_iconRole);
    switch (_variant) {
    case Variant::Primary:
        return Theme::instance()->color(Role::PrimaryForeground);
    case Variant::Destructive:
        return Theme::instance()->color(Role::DestructiveForeground);
    case Variant::Link:
        return Theme::instance()->color(Role::Primary);
    case Variant::Outline:
    case Variant::Ghost:
        break;
    }
    return Theme::instance()->color(Role::Foreground);
}

void Button::_restyle()
{
    const QString name = variantName(_variant);
    // Theme and icon changes come through here too; comparing first limits the repolish to a real
    // variant change or the constructor's first call, when the property is still unset.
    if (property("variant").toString() != name) {
        setProperty("variant", name);
        Theme::repolish(this);
    }
    setCursor(_variant == Variant::Link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The style leaves only 4 px between icon and label; the icon brings the rest of the gap.
    const int gap = text().isEmpty() ? 0 : kIconGap - 4;
    // With a label the gap is 8 - 4 = 4, so the icon is 20 x 16: a 16 px glyph with 4 empty px on
    // its right. Without a label it stays 16 x 16.
    setIconSize({kIconSize + gap, kIconSize});
    setIcon(_iconName.isEmpty() ? QIcon() : iconWithGap(_iconName, _foreground(), gap));
    _spinner->setColor(_foreground());
    updateGeometry();
}

QSize Button::sizeHint() const
{
    if (_iconOnly)
        return {kHeight, kHeight};
    QSize s = QPushButton::sizeHint();
    s.setHeight(kHeight);
    return s;
}

QSize Button::minimumSizeHint() const
{
    return _iconOnly ? QSize(kHeight, kHeight)
                     : QSize(QPushButton::minimumSizeHint().width(), kHeight);
}

void Button::paintEvent(QPaintEvent* event)
{
    if (!_busy) {
        QPushButton::paintEvent(event);
        return;
    }
    // The frame as usual, the label and icon left out: the spinner sits in their place.
    QStylePainter p(this);
    QStyleOptionButton option;
    // Only this copy of the option is emptied; text() and icon() stay set, so sizeHint() gives the
    // same width while busy.
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, option);
}

bool clickOnEnter(QAbstractButton& button, const QKeyEvent* event)
{
    if ((event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) ||
        event->modifiers() != Qt::NoModifier)
        return false;
    button.click(); // does nothing while the button is disabled
    return true;
}

void Button::keyPressEvent(QKeyEvent* event)
{
    if (!clickOnEnter(*this, event))
        QPushButton::keyPressEvent(event);
}

void Button::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    // The spinner is in no layout, so it is centred by hand, even while hidden: a 16 x 16 hint in
    // a 100 x 36 button goes to (42, 10).
    const QSize s = _spinner->sizeHint();
    _spinner->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

} // namespace tarvik::ui
