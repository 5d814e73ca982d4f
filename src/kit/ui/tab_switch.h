#pragma once

#include <QFrame>
#include <QList>
#include <QPushButton>

namespace tarvik::ui {

// One segment of a TabSwitch: assistive technology sees it as a page tab (accessibility.h), and
// Enter selects it like Space does.
class TabSegment final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabSegment)

public:
    explicit TabSegment(const QString& label, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A segmented control: one segment per (value, label), exactly one selected. It only reports
// and shows the selection; the owner draws whatever the selection stands for. The selection
// follows the segments' checked state however it changes (a click, Space, or an assistive
// technology's Toggle, which flips the state without a click).
class TabSwitch final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabSwitch)

public:
    struct Tab {
        QString value;
        QString label;
    };

    // The first tab starts selected. Each segment is a TabSegment named "tab_<value>".
    explicit TabSwitch(const QList<Tab>& tabs, QWidget* parent = nullptr);

    QString currentValue() const { return _current; }
    // Selects without emitting changed(); unknown values are ignored.
    void setCurrentValue(const QString& value);
    QPushButton* segment(const QString& value) const;
    // Renames a segment (its text and accessible name); unknown values are ignored.
    void setLabel(const QString& value, const QString& label);

    QSize sizeHint() const override;

signals:
    // The user selected another segment.
    void changed(const QString& value);

private:
    void _onSegmentToggled(QPushButton* segment, bool checked);

    QList<Tab> _tabs;
    QList<QPushButton*> _segments;
    QString _current;
    bool _selecting = false;
};

} // namespace tarvik::ui
