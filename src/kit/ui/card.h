#pragma once

#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace tarvik::ui {

// A bordered, rounded panel with an optional title above its content.
class Card final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Card)

public:
    explicit Card(const QString& title = {}, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title); // empty hides the title

    // Add the card's content here; children fill the card's width, 16 px apart.
    QVBoxLayout* contentLayout() const { return _content; }

private:
    QLabel* _title;
    QVBoxLayout* _content;
};

} // namespace tarvik::ui
