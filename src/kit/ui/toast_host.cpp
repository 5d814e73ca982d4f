#include "ui/toast_host.h"

#include "ui/accessibility.h"
#include "ui/button.h"
#include "ui/language.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

namespace {
constexpr int kMargin = 16;
constexpr int kMaxWidth = 360;
} // namespace

Toast::Toast(QWidget* parent)
    : QFrame(parent), _label(new QLabel(this)), _close(Button::iconOnly(u"x"_s, {}, this))
{
    installAccessibility();
    setObjectName(u"toast"_s);
    setProperty("variant", u"normal"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(8);
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setObjectName(u"toastText"_s);
    row->addWidget(_label, 1, Qt::AlignVCenter);
    _close->setObjectName(u"toastClose"_s);
    _close->setFixedSize(24, 24);
    // The close control keeps its place while hidden, so the text does not jump on hover.
    QSizePolicy keep = _close->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    _close->setSizePolicy(keep);
    _close->hide();
    row->addWidget(_close, 0, Qt::AlignTop);
    connect(_close, &QPushButton::clicked, this, &Toast::closeRequested);
    connect(qApp, &QApplication::focusChanged, this, &Toast::_onFocusChanged);
    bindTexts(_close, [this] { _close->setIconOnlyName(tr("关闭")); });

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(Theme::instance()->shadowColor());
    setGraphicsEffect(shadow);
    connect(Theme::instance(), &Theme::changed, shadow,
            [shadow] { shadow->setColor(Theme::instance()->shadowColor()); });
}

Toast::~Toast()
{
    // The close control may give up the focus while the widgets below are torn down.
    disconnect(qApp, nullptr, this, nullptr);
}

bool Toast::event(QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        _hovered = event->type() == QEvent::Enter;
        _updateClose();
    }
    return QFrame::event(event);
}

void Toast::focusClose()
{
    if (isHidden())
        return;
    _close->show();
    _close->setFocus(Qt::OtherFocusReason);
}

void Toast::dismiss()
{
    // A hidden focused widget would pass the focus on to whatever follows it in the window.
    if (window()->focusWidget() == _close && _focusBefore && _focusBefore->isVisible())
        _focusBefore->setFocus(Qt::OtherFocusReason);
    _focusBefore.clear();
    _hovered = false;
    hide();
    _updateClose();
}

void Toast::_onFocusChanged(QWidget* old, QWidget* now)
{
    if (now == _close && old != _close)
        _focusBefore = old;
    if (old == _close || now == _close)
        _updateClose();
}

bool Toast::isHeld() const
{
    return _held;
}

void Toast::_updateClose()
{
    // Never hidden while it is the window's focus, even while the window is not active: that
    // would throw the focus elsewhere.
    const bool held = !isHidden() && (_hovered || window()->focusWidget() == _close);
    _close->setVisible(held);
    if (held != _held) {
        _held = held;
        emit heldChanged(held);
    }
}

ToastHost::ToastHost(QWidget* window, std::chrono::milliseconds hideAfter)
    : QObject(window), _window(window), _toast(new Toast(window)), _hideAfter(hideAfter),
      _timer(this)
{
    setObjectName(u"toastHost"_s);
    _toast->hide();
    _timer.setObjectName(u"toastTimer"_s);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &ToastHost::hide);
    connect(_toast, &Toast::closeRequested, this, &ToastHost::hide);
    connect(_toast, &Toast::heldChanged, this, [this](bool held) {
        if (held)
            _timer.stop();
        else if (isVisible())
            _startTimer();
    });
    window->installEventFilter(this);
    // Said again, not shown again: no new timer, nothing read out.
    bindTexts(_toast, [this] {
        if (_text && isVisible()) {
            _setText(_text());
            _place();
        }
    });
}

ToastHost* ToastHost::of(const QWidget* w)
{
    if (!w)
        return nullptr;
    return w->window()->findChild<ToastHost*>(QString(), Qt::FindDirectChildrenOnly);
}

void ToastHost::show(std::function<QString()> text, Variant variant)
{
    const QString now = text();
    show(now, variant);
    _text = std::move(text);
}

void ToastHost::_setText(const QString& text)
{
    _toast->label()->setText(text);
    _toast->setAccessibleName(text);
}

void ToastHost::show(const QString& text, Variant variant)
{
    _text = nullptr;
    _variant = variant;
    _setText(text);
    _toast->setProperty("variant",
                        variant == Variant::Destructive ? u"destructive"_s : u"normal"_s);
    // The close icon follows the toast's text colour.
    _toast->closeButton()->setIconRole(variant == Variant::Destructive ? Role::DestructiveForeground
                                                                       : Role::Foreground);
    Theme::repolish(_toast);
    _toast->show();
    _place();
    _toast->raise();
    _startTimer();
    // Read out where the user is; the toast never takes the focus.
    announce(_toast);
}

void ToastHost::hide()
{
    _timer.stop();
    _toast->dismiss();
}

void ToastHost::_startTimer()
{
    _timer.stop();
    // A held toast waits for the pointer and the focus to leave.
    if (_toast->isHeld())
        return;
    _timer.start(_variant == Variant::Destructive ? 2 * _hideAfter : _hideAfter);
}

QString ToastHost::text() const
{
    return _toast->label()->text();
}

bool ToastHost::isVisible() const
{
    return !_toast->isHidden();
}

void ToastHost::_place()
{
    const int width = std::min(kMaxWidth, _window->width() - 2 * kMargin);
    if (width <= 0)
        return;
    const int height = _toast->heightForWidth(width) > 0 ? _toast->heightForWidth(width)
                                                         : _toast->sizeHint().height();
    _toast->setGeometry(_window->width() - kMargin - width, _window->height() - kMargin - height,
                        width, height);
}

bool ToastHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window && event->type() == QEvent::Resize && isVisible())
        _place();
    if (watched == _window && event->type() == QEvent::ChildAdded && isVisible())
        _toast->raise(); // stay above pages added after the toast appeared
    return QObject::eventFilter(watched, event);
}

} // namespace tarvik::ui
