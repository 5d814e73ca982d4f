#pragma once

#include <QStringList>
#include <QWidget>

namespace tarvik {

namespace ui {
class FlowLayout;
}

// The local addresses as a centred, wrapping row of badges, 8 units apart. A click on a badge
// copies exactly its address to the clipboard and confirms it in the window's toast area.
class AddressBadges final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AddressBadges)

public:
    explicit AddressBadges(QWidget* parent = nullptr);

    // Rebuilds the badges only when the list changed, so a badge under the pointer survives
    // the many redraws that change nothing here.
    void setAddresses(const QStringList& addresses);
    QStringList addresses() const { return _addresses; }
    // The badges shown now, in list order.
    QList<QWidget*> badges() const;

signals:
    // The badges were made anew (the list changed).
    void rebuilt();

private:
    void _copy(const QString& address);

    ui::FlowLayout* _flow;
    QStringList _addresses;
};

} // namespace tarvik
