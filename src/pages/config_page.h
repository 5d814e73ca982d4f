#pragma once

#include "ui/url_opener.h"

#include <QWidget>

namespace tarvik {

// The settings page pushed from the home screen: library version, update check, console link.
class ConfigPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConfigPage)

public:
    explicit ConfigPage(ui::UrlOpener openUrl = ui::systemUrlOpener(), QWidget* parent = nullptr);

private:
    ui::UrlOpener m_openUrl;
};

}  // namespace tarvik
