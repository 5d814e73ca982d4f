#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace tarvik {

// A whole-window notice that the application cannot go on: what failed, why, and a button that
// tries again from the start.
class ErrorPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorPage)

public:
    // title: what failed; hint: what the user can do about it; detail: the failure's own text.
    // All three are shown as plain text.
    ErrorPage(const QString& title, const QString& hint, const QString& detail,
              std::function<void()> onRetry, QWidget* parent = nullptr);

    QString title() const;
    QString hint() const;
    QString detail() const;
    // The page's owner says what failed again in a new language.
    void setTexts(const QString& title, const QString& hint, const QString& detail);

private:
    QLabel* _title;
    QLabel* _hint;
    QLabel* _detail;
    std::function<void()> _onRetry;
};

} // namespace tarvik
