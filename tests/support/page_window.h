#pragma once

// A window for screen tests, like the application's: a page stack, a toast host, and helpers to
// see which dialogs are open. Header-only: it needs the kit, which only test executables link.

#include "ui/dialog.h"
#include "ui/page_stack.h"
#include "ui/toast_host.h"
#include "ui/url_opener.h"

#include <QApplication>
#include <QList>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

namespace tarvik::test {

class PageWindow final {
public:
    PageWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new ui::PageStack(&window);
        layout->addWidget(stack);
        toasts = new ui::ToastHost(&window);
        root = new QWidget;
        root->setObjectName(QStringLiteral("rootPage"));
        stack->setRoot(root);
        window.resize(520, 640);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    Q_DISABLE_COPY_MOVE(PageWindow)

    // Dialogs over this window that are open now (closed ones are on their way out).
    QList<ui::Dialog*> openDialogs() const
    {
        QList<ui::Dialog*> open;
        for (ui::Dialog* d : window.findChildren<ui::Dialog*>()) {
            if (d->isVisible())
                open.append(d);
        }
        return open;
    }

    QWidget window;
    ui::PageStack* stack = nullptr;
    ui::ToastHost* toasts = nullptr;
    QWidget* root = nullptr;
};

// A URL opener that only writes down what it was asked to open.
struct RecordingOpener {
    std::shared_ptr<std::vector<QUrl>> opened = std::make_shared<std::vector<QUrl>>();
    std::function<void()> onOpen = {}; // runs inside each call, before it returns

    ui::UrlOpener opener() const
    {
        return [opened = opened, onOpen = onOpen](const QUrl& url) {
            opened->push_back(url);
            if (onOpen)
                onOpen();
        };
    }
};

} // namespace tarvik::test
