#pragma once

#include <QFrame>

class QHBoxLayout;
class QLabel;

namespace tarvik::ui {

class Button;

// The bar at the top of a page: an optional back control, the title, trailing icon buttons.
class HeaderBar final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeaderBar)

public:
    explicit HeaderBar(const QString& title = {}, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);

    // Adds a borderless icon button at the trailing end (in call order, left to right).
    // accessibleName is also its tooltip; connect to the returned button's clicked().
    Button* addAction(const QString& iconName, const QString& accessibleName,
                      const QString& objectName = {});

    // The back control (objectName "back") shows before the title and emits backRequested().
    void setBackVisible(bool visible);
    bool isBackVisible() const;
    Button* backButton() const { return _back; }

    QSize sizeHint() const override;

signals:
    void backRequested();

private:
    Button* _back;
    QLabel* _title;
    QHBoxLayout* _actions;
};

} // namespace tarvik::ui
