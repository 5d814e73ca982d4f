#pragma once

#include <QUrl>
#include <functional>

namespace tarvik::ui {

// Opens an address outside the application. Screens take one through their constructor so
// tests can watch what would have been opened.
using UrlOpener = std::function<void(const QUrl&)>;

// Hands the address to the system's default browser without waiting; the outcome is ignored.
UrlOpener systemUrlOpener();

} // namespace tarvik::ui
