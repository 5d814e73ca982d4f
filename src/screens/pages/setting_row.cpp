#include "pages/setting_row.h"

#include "ui/icon.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tarvik {

using namespace Qt::StringLiterals;

namespace {
constexpr qreal kRadius = 8;
}

SettingRow::SettingRow(const QString& iconName, const QString& value, const QString& label,
                       QWidget* trailing, QWidget* parent)
    : QWidget(parent), _label(new QLabel(label, this)), _value(new QLabel(value, this)),
      _trailing(trailing)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    // Room for the hover fill and the focus ring around the content.
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(new ui::IconLabel(iconName, 18, ui::Role::MutedForeground, this), 0,
                   Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Both texts can come from outside (library version, console address).
    _label->setTextFormat(Qt::PlainText);
    _value->setTextFormat(Qt::PlainText);
    ui::Theme::setTextStyle(_label, ui::TextStyle::Body);
    ui::Theme::setTextStyle(_value, ui::TextStyle::Muted);
    _value->setWordWrap(true);
    // An empty value still takes its line, so the row keeps its shape. Measured on the label
    // itself, polished so that the text style's font is in place.
    _value->ensurePolished();
    _value->setText(u"0"_s);
    _value->setMinimumHeight(_value->sizeHint().height());
    _value->setText(value);
    texts->addWidget(_label);
    texts->addWidget(_value);
    row->addLayout(texts, 1);

    if (_trailing) {
        _trailing->setParent(this);
        row->addWidget(_trailing, 0, Qt::AlignVCenter);
    }

    setLabel(label);
    setAccessibleDescription(value);
    connect(ui::Theme::instance(), &ui::Theme::changed, this, qOverload<>(&QWidget::update));
}

QString SettingRow::label() const
{
    return _label->text();
}

QString SettingRow::value() const
{
    return _value->text();
}

QWidget* SettingRow::accessibleControl() const
{
    if (!_trailing)
        return nullptr;
    if (_trailing->focusPolicy() & Qt::TabFocus)
        return _trailing;
    const QList<QWidget*> parts = _trailing->findChildren<QWidget*>();
    const bool operable = std::any_of(parts.begin(), parts.end(), [](const QWidget* part) {
        return (part->focusPolicy() & Qt::TabFocus) != 0;
    });
    return operable ? _trailing : nullptr;
}

void SettingRow::setLabel(const QString& label)
{
    _label->setText(label);
    setAccessibleName(label);
    // The row's control says what it sets, as the row does.
    if (QWidget* control = accessibleControl())
        control->setAccessibleName(label);
}

void SettingRow::setValue(const QString& value)
{
    _value->setText(value);
    setAccessibleDescription(value);
}

void SettingRow::setOnTap(std::function<void()> onTap)
{
    _onTap = std::move(onTap);
    _pressed = false;
    if (_onTap) {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    } else {
        // A row that goes inert while it works (the update check) keeps the keyboard focus, so
        // the user is still on it when it reacts again; Tab no longer stops on it meanwhile.
        setFocusPolicy(Qt::NoFocus);
        unsetCursor();
    }
    update();
}

void SettingRow::_tap()
{
    // Copy first: the action may replace the row's own action (the update row does).
    const auto action = _onTap;
    if (action)
        action();
}

void SettingRow::paintEvent(QPaintEvent*)
{
    if (!_onTap)
        return;
    const bool hovered = _hovered;
    const bool focused = hasFocus();
    if (!hovered && !_pressed && !focused)
        return;

    const ui::Theme* theme = ui::Theme::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (_pressed || hovered) {
        QColor fill = theme->color(ui::Role::Accent);
        if (_pressed)
            fill = theme->color(ui::Role::Border);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(area, kRadius, kRadius);
    }
    if (focused) {
        painter.setPen(QPen(theme->color(ui::Role::Ring), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area, kRadius, kRadius);
    }
}

void SettingRow::mousePressEvent(QMouseEvent* event)
{
    if (_onTap && event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SettingRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Like a button: the click counts only when pressed and released over the row.
    const bool click = _pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    _pressed = false;
    update();
    if (click) {
        event->accept();
        _tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SettingRow::keyPressEvent(QKeyEvent* event)
{
    if (_onTap && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                   event->key() == Qt::Key_Enter)) {
        event->accept();
        _tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingRow::enterEvent(QEnterEvent* event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void SettingRow::leaveEvent(QEvent* event)
{
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void SettingRow::focusInEvent(QFocusEvent* event)
{
    update();
    QWidget::focusInEvent(event);
}

void SettingRow::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

} // namespace tarvik
