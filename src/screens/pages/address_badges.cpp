/*
 * Turns a list of address strings into clickable badges inside a wrapping layout. setAddresses
 * empties and refills that layout when the list differs, then emits rebuilt, while badges() reads
 * the widgets back from the layout, so no second list has to be kept in step. A click runs from
 * the badge to _copy, which fills the clipboard and then shows a toast.
 */
#include "pages/address_badges.h"

#include "ui/badge.h"
#include "ui/flow_layout.h"
#include "ui/language.h"
#include "ui/toast_host.h"

#include <QClipboard>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace tarvik {

AddressBadges::AddressBadges(QWidget* parent)
    : QWidget(parent), _flow(new ui::FlowLayout(this, 8, 8))
{
    setObjectName(u"addressBadges"_s);
    _flow->setContentsMargins(0, 0, 0, 0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Badges wrap, so a narrower widget needs more rows: its height has to follow from its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AddressBadges::setAddresses(const QStringList& addresses)
{
    // The count is compared too: an equal list is still rebuilt if the layout does not hold one
    // item per address.
    if (addresses == _addresses && _flow->count() == addresses.size())
        return;
    _addresses = addresses;
    // The old badges are deleted later (one of them may be sending the click being handled);
    // until then they must not show through the new ones.
    for (int i = 0; i < _flow->count(); ++i) {
        if (QWidget* old = _flow->itemAt(i)->widget())
            old->hide();
    }
    _flow->clear();
    for (const QString& address : addresses) {
        auto* badge = new ui::Badge(address, ui::Badge::Variant::Secondary, this);
        badge->setObjectName(u"addressBadge"_s);
        badge->setClickable(true);
        badge->setCursor(Qt::PointingHandCursor);
        ui::bindTexts(badge, [badge] { badge->setToolTip(tr("点击复制")); });
        // The address is captured by value, because the loop's reference is gone by the time of a
        // click.
        connect(badge, &ui::Badge::clicked, this, [this, address] { _copy(address); });
        _flow->addWidget(badge);
    }
    setVisible(!addresses.isEmpty());
    updateGeometry();
    emit rebuilt();
}

QList<QWidget*> AddressBadges::badges() const
{
    QList<QWidget*> shown;
    for (int i = 0; i < _flow->count(); ++i) {
        if (QWidget* w = _flow->itemAt(i)->widget())
            shown.append(w);
    }
    return shown;
}

void AddressBadges::_copy(const QString& address)
{
    QGuiApplication::clipboard()->setText(address);
    if (auto* toasts = ui::ToastHost::of(this))
        toasts->show(tr("已复制 %1").arg(address), ui::ToastHost::Variant::Normal);
}

} // namespace tarvik
