#pragma once

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

class QLabel;

namespace tarvik::ui {

class Button;

// The visible toast; owned and placed by ToastHost. Its close control is drawn while the pointer
// is over the toast or while the control has the keyboard focus; assistive technology reaches it
// either way (see accessibility.h), and moving the focus to it shows it.
class Toast final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Toast)

public:
    explicit Toast(QWidget* parent);
    ~Toast() override;
    QLabel* label() const { return _label; }
    Button* closeButton() const { return _close; }
    // The pointer is over the toast or the keyboard focus is on its close control: someone is
    // reading it or about to close it, so it does not go by itself.
    bool isHeld() const;

    // Shows the close control and gives it the keyboard focus; the focus goes back to where it
    // was when the toast closes.
    void focusClose();
    // Hides the toast; a focus on its close control goes back where it came from.
    void dismiss();

signals:
    void closeRequested();
    void heldChanged(bool held);

protected:
    bool event(QEvent* event) override;

private:
    void _onFocusChanged(QWidget* old, QWidget* now);
    void _updateClose();

    QLabel* _label;
    Button* _close;
    bool _hovered = false;
    bool _held = false;
    QPointer<QWidget> _focusBefore;
};

// The window's toast area: one short notice at a time in the bottom-right corner. A new toast
// replaces the visible one and restarts the hiding timer; a toast hides by itself after the
// period (5 s; twice that for an error, which takes longer to read and act on) or when its close
// control (drawn while the pointer is over the toast or while it has the focus) is pressed.
// While the pointer or the keyboard focus is on the toast it stays; once both have left, the
// whole period starts again.
class ToastHost final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToastHost)

public:
    enum class Variant { Normal, Destructive };
    Q_ENUM(Variant)

    // hideAfter: the period of a normal toast; a destructive one stays twice as long.
    explicit ToastHost(QWidget* window,
                       std::chrono::milliseconds hideAfter = std::chrono::milliseconds(5000));

    // The toast host of the window that holds w (nullptr when the window has none).
    static ToastHost* of(const QWidget* w);

    void show(const QString& text, Variant variant = Variant::Normal);
    // A toast whose text is asked for again when the language changes while it is shown (a
    // failure put into words in the language of the moment).
    void show(std::function<QString()> text, Variant variant = Variant::Normal);
    void hide();

    QString text() const;
    Variant variant() const { return _variant; }
    bool isVisible() const;
    Toast* toast() const { return _toast; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();
    void _startTimer();
    void _setText(const QString& text);

    QWidget* _window;
    Toast* _toast;
    std::chrono::milliseconds _hideAfter;
    QTimer _timer;
    Variant _variant = Variant::Normal;
    std::function<QString()> _text;
};

} // namespace tarvik::ui
