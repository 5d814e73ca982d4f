#pragma once

#include <QFrame>
#include <QList>

class QPushButton;

namespace tarvik::ui {

// A segmented control: one segment per (value, label), exactly one selected. It only reports
// and shows the selection; the owner draws whatever the selection stands for.
class TabSwitch final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TabSwitch)

public:
    struct Tab {
        QString value;
        QString label;
    };

    // The first tab starts selected. Each segment is a QPushButton named "tab_<value>".
    explicit TabSwitch(const QList<Tab>& tabs, QWidget* parent = nullptr);

    QString currentValue() const { return _current; }
    // Selects without emitting changed(); unknown values are ignored.
    void setCurrentValue(const QString& value);
    QPushButton* segment(const QString& value) const;

    QSize sizeHint() const override;

signals:
    // The user selected another segment.
    void changed(const QString& value);

private:
    QList<Tab> _tabs;
    QList<QPushButton*> _segments;
    QString _current;
};

} // namespace tarvik::ui
