/*
 * Lays out a centred error notice: an icon, three labels and a retry button. The three texts live
 * only in their labels, so setTexts writes there and the getters read from there. Those texts
 * belong to the owner, who must supply them again after a language change, while the button's own
 * text is bound here. A click on the button goes to the stored callback.
 */
#include "pages/error_page.h"

#include "ui/button.h"
#include "ui/icon.h"
#include "ui/language.h"
#include "ui/scroll_column.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tarvik {

namespace {

// Plain text is forced because QLabel otherwise guesses the format: a detail containing
// "<b>disk</b>" would lose its tags and turn bold. Long messages wrap instead of widening the
// column.
QLabel* plainLabel(const QString& text, ui::TextStyle style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    ui::Theme::setTextStyle(label, style);
    return label;
}

} // namespace

ErrorPage::ErrorPage(const QString& title, const QString& hint, const QString& detail,
                     std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent), _onRetry(std::move(onRetry))
{
    setObjectName(u"errorPage"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new ui::ScrollColumn(480, this);
    column->setVerticallyCentered(true);
    outer->addWidget(column);
    QVBoxLayout* content = column->contentLayout();
    content->setSpacing(12);

    auto* icon = new ui::IconLabel(u"circle-alert"_s, 48, ui::Role::Destructive, column->column());
    content->addWidget(icon, 0, Qt::AlignHCenter);
    content->addSpacing(4);

    _title = plainLabel(title, ui::TextStyle::Heading, column->column());
    _title->setObjectName(u"errorTitle"_s);
    content->addWidget(_title);

    _hint = plainLabel(hint, ui::TextStyle::Muted, column->column());
    _hint->setObjectName(u"errorHint"_s);
    content->addWidget(_hint);

    // The failure's own words, selectable so they can be pasted into a report.
    _detail = plainLabel(detail, ui::TextStyle::SmallMuted, column->column());
    _detail->setObjectName(u"errorDetail"_s);
    _detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->addWidget(_detail);
    content->addSpacing(12);

    auto* retry = new ui::Button({}, ui::Button::Variant::Primary, column->column());
    ui::bindTexts(retry, [retry] { retry->setText(tr("重试")); });
    retry->setObjectName(u"retry"_s);
    retry->setIconName(u"refresh-cw"_s);
    retry->setMinimumWidth(160);
    content->addWidget(retry, 0, Qt::AlignHCenter);
    // An empty callback is allowed and makes the button do nothing. The page does not close or
    // change itself on retry; that is left to the callback.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (_onRetry)
            _onRetry();
    });
}

// Replaces all three texts at once and leaves the button and its callback as they are, so a text
// that has not changed must be passed again.
void ErrorPage::setTexts(const QString& title, const QString& hint, const QString& detail)
{
    _title->setText(title);
    _hint->setText(hint);
    _detail->setText(detail);
}

QString ErrorPage::title() const
{
    return _title->text();
}

QString ErrorPage::hint() const
{
    return _hint->text();
}

QString ErrorPage::detail() const
{
    return _detail->text();
}

} // namespace tarvik
