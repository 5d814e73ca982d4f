/*
 * Builds a page with a header bar at the top and takes over the URL opener it is given.
 */
#include "pages/config_page.h"

#include "ui/header_bar.h"

#include <QVBoxLayout>

namespace tarvik {

using namespace Qt::StringLiterals;

ConfigPage::ConfigPage(ui::UrlOpener openUrl, QWidget* parent)
    : QWidget(parent), m_openUrl(std::move(openUrl))
{
    setObjectName(u"configPage"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ui::HeaderBar(u"设置"_s, this));
    // The stretch takes the spare height, keeping the header at the top.
    layout->addStretch(1);
}

}  // namespace tarvik
