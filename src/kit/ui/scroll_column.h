#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace tarvik::ui {

// A vertically scrolling area whose content is one column, centred horizontally and at most
// maxWidth wide (narrower windows get the window's width less the margins).
class ScrollColumn final : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScrollColumn)

public:
    explicit ScrollColumn(int maxWidth, QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return _content; }
    QWidget* column() const { return _column; }
    // Centres the column vertically too while it is lower than the area (the login screen).
    void setVerticallyCentered(bool centred);
    // Space around the column; default 24 on every side.
    void setMargins(int margin);

private:
    QWidget* _column;
    QVBoxLayout* _content;
    QVBoxLayout* _outer;
    bool _centred = false;
};

} // namespace tarvik::ui
