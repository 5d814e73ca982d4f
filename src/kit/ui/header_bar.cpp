/*
 * Lays out a page's top bar as a row of back button, title and a nested row of action buttons. The
 * back button always exists and is only shown or hidden, and its click is passed on as
 * backRequested(). Its name follows the interface language through bindTexts().
 */
#include "ui/header_bar.h"

#include "ui/button.h"
#include "ui/language.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace Qt::StringLiterals;

namespace tarvik::ui {

HeaderBar::HeaderBar(const QString& title, QWidget* parent)
    : QFrame(parent), _back(Button::iconOnly(u"chevron-left"_s, {}, this)),
      _title(new QLabel(title, this)), _actions(new QHBoxLayout)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    _back->setObjectName(u"back"_s);
    _back->hide();
    connect(_back, &QPushButton::clicked, this, &HeaderBar::backRequested);
    // bindTexts() runs the lambda at once, which gives the button, created with an empty name, its
    // first name and tooltip.
    bindTexts(_back, [this] { _back->setIconOnlyName(tr("返回")); });
    row->addWidget(_back);
    _title->setTextFormat(Qt::PlainText);
    Theme::setTextStyle(_title, TextStyle::Title);
    // The stretch lets the title take the spare width, which pushes the actions to the trailing
    // end.
    row->addWidget(_title, 1);
    _actions->setSpacing(4);
    row->addLayout(_actions);
}

QString HeaderBar::title() const
{
    return _title->text();
}

void HeaderBar::setTitle(const QString& title)
{
    _title->setText(title);
}

Button* HeaderBar::addAction(const QString& iconName, const QString& accessibleName,
                             const QString& objectName)
{
    auto* button = Button::iconOnly(iconName, accessibleName, this);
    if (!objectName.isEmpty())
        button->setObjectName(objectName);
    _actions->addWidget(button);
    return button;
}

void HeaderBar::setBackVisible(bool visible)
{
    _back->setVisible(visible);
}

bool HeaderBar::isBackVisible() const
{
    // isVisible() would be false until the whole page is shown; isHidden() reflects just what
    // setBackVisible() asked for.
    return !_back->isHidden();
}

QSize HeaderBar::sizeHint() const
{
    return {QFrame::sizeHint().width(), 57}; // 36 controls + 2 x 10 + the 1 px rule
}

} // namespace tarvik::ui
