// Every kit component in one picture.
#include "gallery.h"

#include "ui/alert.h"
#include "ui/badge.h"
#include "ui/button.h"
#include "ui/card.h"
#include "ui/dialog.h"
#include "ui/flow_layout.h"
#include "ui/header_bar.h"
#include "ui/icon.h"
#include "ui/scroll_column.h"
#include "ui/spinner.h"
#include "ui/tab_switch.h"
#include "ui/text_field.h"
#include "ui/theme.h"
#include "ui/toast_host.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace tarvik;
using namespace tarvik::ui;

namespace {

// The small heading above each group of the sheet. Plain text keeps QLabel from guessing at markup
// in the caption.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    Theme::setTextStyle(label, TextStyle::SmallMuted);
    return label;
}

// Starts a new horizontal row at the bottom of a column. The column's layout takes ownership, so
// callers may drop or reuse the pointer. Most rows end with addStretch(1), which takes the spare
// width and leaves the widgets packed to the left.
QHBoxLayout* row(QVBoxLayout* into)
{
    auto* r = new QHBoxLayout;
    r->setSpacing(8);
    into->addLayout(r);
    return r;
}

// Builds the whole sheet without showing it. The scheme argument is unnamed because colours come
// from the theme, which is already set to it. What needs a shown window is left to settleKit,
// which finds its targets by the object names given here: dialogShot, focusedField and
// toastWindow. Renaming one here without the other makes that step drop out of the picture. The
// sheet has no parent, so the caller owns it, and through it the widgets inside.
QWidget* renderKit(Scheme)
{
    auto* sheet = new QWidget;
    sheet->setObjectName(u"kitSheet"_s);
    sheet->setAutoFillBackground(true);
    auto* grid = new QHBoxLayout(sheet);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setSpacing(32);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    left->setSpacing(10);
    right->setSpacing(10);
    // Equal stretch splits the width evenly as long as neither column needs more: 1120 less 48 of
    // margins and 32 of spacing leaves 1040, or 520 for each.
    grid->addLayout(left, 1);
    grid->addLayout(right, 1);

    // Text styles.
    auto* h2 = new QLabel(u"Tarvik 组件"_s, sheet);
    Theme::setTextStyle(h2, TextStyle::H2);
    left->addWidget(h2);
    auto* muted = new QLabel(u"登录以继续 · muted text, 14 px"_s, sheet);
    Theme::setTextStyle(muted, TextStyle::Muted);
    left->addWidget(muted);
    auto* title = new QLabel(u"标题 Title 18 px"_s, sheet);
    Theme::setTextStyle(title, TextStyle::Title);
    left->addWidget(title);

    left->addWidget(caption(u"Buttons"_s, sheet));
    auto* r = row(left);
    r->addWidget(new Button(u"登录"_s, Button::Variant::Primary, sheet));
    r->addWidget(new Button(u"发送"_s, Button::Variant::Outline, sheet));
    r->addWidget(new Button(u"停止"_s, Button::Variant::Destructive, sheet));
    r->addWidget(new Button(u"稍后"_s, Button::Variant::Ghost, sheet));
    r->addWidget(new Button(u"没有账户？去注册"_s, Button::Variant::Link, sheet));
    r->addStretch(1);

    left->addWidget(caption(u"Disabled"_s, sheet));
    // The variable moves on to a new row; the earlier one stays in the column, which owns it.
    r = row(left);
    for (auto v : {Button::Variant::Primary, Button::Variant::Outline, Button::Variant::Destructive,
                   Button::Variant::Ghost, Button::Variant::Link}) {
        auto* b = new Button(u"60s"_s, v, sheet);
        b->setEnabled(false);
        r->addWidget(b);
    }
    r->addStretch(1);

    left->addWidget(caption(u"Icons, busy (disabled), icon-only ghost buttons"_s, sheet));
    r = row(left);
    auto* start = new Button(u"启动"_s, Button::Variant::Primary, sheet);
    start->setIconName(u"play"_s);
    start->setFixedWidth(200);
    r->addWidget(start);
    auto* stop = new Button(u"停止"_s, Button::Variant::Destructive, sheet);
    stop->setIconName(u"square"_s);
    r->addWidget(stop);
    auto* busy = new Button(u"登录"_s, Button::Variant::Primary, sheet);
    // Busy and disabled are two separate states, and both are set to get the look the caption
    // names.
    busy->setBusy(true);
    busy->setEnabled(false);
    busy->setFixedWidth(120);
    r->addWidget(busy);
    r->addStretch(1);
    r = row(left);
    auto* focused = new Button(u"下载更新"_s, Button::Variant::Outline, sheet);
    focused->setObjectName(u"focusedButton"_s);
    focused->setIconName(u"download"_s);
    r->addWidget(focused);
    // The pairs are spelled out with std::pair because the loop has to deduce one element type
    // from the braced list. The first string is the icon name, the second the label.
    for (const auto& [name, label] :
         {std::pair{u"settings"_s, u"设置"_s}, std::pair{u"log-out"_s, u"退出登录"_s},
          std::pair{u"refresh-cw"_s, u"刷新"_s}, std::pair{u"copy"_s, u"复制"_s}})
        r->addWidget(Button::iconOnly(name, label, sheet));
    r->addStretch(1);

    left->addWidget(caption(u"Icons (16 px, muted) and spinners 16 / 32"_s, sheet));
    r = row(left);
    for (const QString& name : {u"mail"_s,          u"lock"_s,
                                u"user"_s,          u"key-round"_s,
                                u"circle-alert"_s,  u"info"_s,
                                u"loader-circle"_s, u"circle-stop"_s,
                                u"power-off"_s,     u"circle-check"_s,
                                u"play"_s,          u"square"_s,
                                u"settings"_s,      u"log-out"_s,
                                u"chevron-left"_s,  u"refresh-cw"_s,
                                u"external-link"_s, u"tag"_s,
                                u"download"_s,      u"globe"_s,
                                u"shield"_s,        u"x"_s,
                                u"copy"_s})
        r->addWidget(new IconLabel(name, 16, Role::MutedForeground, sheet));
    r->addStretch(1);
    r = row(left);
    r->addWidget(new IconLabel(u"shield"_s, 56, Role::Primary, sheet));
    r->addWidget(new Spinner(16, sheet));
    auto* big = new Spinner(32, sheet);
    big->setStrokeWidth(3);
    r->addWidget(big);
    // A still icon turned by a fixed amount, so the rotation can be seen in a single picture.
    auto* turned = new IconLabel(u"loader-circle"_s, 32, Role::MutedForeground, sheet);
    turned->setRotation(45);
    r->addWidget(turned);
    r->addStretch(1);

    left->addWidget(caption(u"Header bar"_s, sheet));
    auto* header = new HeaderBar(u"设置"_s, sheet);
    header->setBackVisible(true);
    header->addAction(u"settings"_s, u"设置"_s);
    header->addAction(u"log-out"_s, u"退出登录"_s);
    left->addWidget(header);

    left->addWidget(caption(u"Toasts (the second one hovered)"_s, sheet));
    // The order matters: settleKit hovers the second window, which is the one with the destructive
    // toast.
    for (auto variant : {ToastHost::Variant::Normal, ToastHost::Variant::Destructive}) {
        // Each toast gets a window and host of its own, since a host shows one toast at a time and
        // the second would replace the first. It has to be a QFrame because settleKit searches for
        // that type along with the name.
        auto* window = new QFrame(sheet);
        window->setObjectName(u"toastWindow"_s);
        // The frame is given no layout here, so its height is set by hand to leave room for the
        // toast.
        window->setFixedHeight(84);
        auto* host = new ToastHost(window);
        host->show(variant == ToastHost::Variant::Normal ? u"已复制 192.168.1.23"_s
                                                         : u"检查更新失败: Connection refused"_s,
                   variant);
        left->addWidget(window);
    }
    left->addStretch(1);

    // Right column: the login form pieces.
    right->addWidget(caption(u"Tab switch, text fields (the code field focused)"_s, sheet));
    // Each tab is a pair of an identifier and the text shown for it.
    auto* tabs =
        new TabSwitch({{u"password"_s, u"密码登录"_s}, {u"otp"_s, u"验证码登录"_s}}, sheet);
    right->addWidget(tabs);
    right->addWidget(new TextField(u"邮箱地址"_s, u"mail"_s, sheet));
    auto* password = new TextField(u"密码"_s, u"lock"_s, sheet);
    password->setObscured(true);
    password->setText(u"hunter2"_s);
    right->addWidget(password);
    auto* code = new QHBoxLayout;
    code->setSpacing(8);
    auto* codeField = new TextField(u"6位验证码"_s, u"key-round"_s, sheet);
    // settleKit gives this field the focus once the sheet is shown.
    codeField->setObjectName(u"focusedField"_s);
    codeField->setHint(TextField::Hint::Digits);
    // The field takes the spare width of the row, and the send button keeps its own.
    code->addWidget(codeField, 1);
    auto* send = new Button(u"发送"_s, Button::Variant::Outline, sheet);
    code->addWidget(send);
    right->addLayout(code);
    auto* disabledField = new TextField(u"姓名"_s, u"user"_s, sheet);
    disabledField->setEnabled(false);
    right->addWidget(disabledField);

    right->addWidget(caption(u"Alerts"_s, sheet));
    // The tags are part of the sample: if the alert took its text as markup, the picture would
    // show bold words instead of the tags.
    right->addWidget(
        new Alert(u"系统维护通知：今晚 23:00 至 24:00 暂停服务，请提前保存工作。<b>not bold</b>"_s,
                  Alert::Variant::Default, {}, sheet));
    right->addWidget(new Alert(u"邮箱或密码错误"_s, Alert::Variant::Destructive, {}, sheet));

    right->addWidget(caption(u"Card, badges (flow layout)"_s, sheet));
    auto* card = new Card(u"关于"_s, sheet);
    auto* server = new Badge(u"http://127.0.0.1:8787"_s, Badge::Variant::Outline, card);
    auto* serverRow = new QHBoxLayout;
    // Stretches of equal weight on both sides keep the badge in the middle of the card.
    serverRow->addStretch(1);
    serverRow->addWidget(server);
    serverRow->addStretch(1);
    card->contentLayout()->addLayout(serverRow);
    // The flow layout needs a widget to manage, and that holder then goes into the card's own
    // layout as a single item.
    auto* flowHolder = new QWidget(card);
    auto* flow = new FlowLayout(flowHolder, 8, 8);
    for (const QString& ip : {u"192.168.1.23"_s, u"10.0.0.5"_s, u"172.17.0.1"_s, u"100.64.12.200"_s,
                              u"192.168.122.1"_s, u"10.8.0.2"_s}) {
        auto* b = new Badge(ip, Badge::Variant::Secondary, flowHolder);
        b->setClickable(true);
        b->setToolTip(u"点击复制"_s);
        flow->addWidget(b);
    }
    card->contentLayout()->addWidget(flowHolder);
    auto* version = new QLabel(u"v1.2.3 <i>plain</i>"_s, card);
    // By default a QLabel guesses the format and would turn the <i> into italics; plain text shows
    // the tags.
    version->setTextFormat(Qt::PlainText);
    Theme::setTextStyle(version, TextStyle::Muted);
    card->contentLayout()->addWidget(version);
    right->addWidget(card);

    right->addWidget(caption(u"Dialog"_s, sheet));
    // Empty for now. settleKit fills it with a picture of a dialog.
    auto* dialogShot = new QLabel(sheet);
    dialogShot->setObjectName(u"dialogShot"_s);
    right->addWidget(dialogShot);
    right->addStretch(1);

    // Set after the contents are in place. The layout's minimum size can still make the shown
    // sheet larger than this.
    sheet->resize(1120, 940);
    return sheet;
}

// Finishes the sheet once it is shown. The dialog comes first and is hidden again before the focus
// is set, because showing another window can take the activation, and the focus with it. The
// dialog picture and the focus are each skipped if their target is not found.
void settleKit(QWidget* sheet)
{
    // A dialog is a window of its own: grab it and show the picture in the sheet.
    Dialog dialog(
        u"发现新版本"_s, u"最新版本: 1.2.4\n当前版本: 1.2.3"_s,
        {{u"稍后"_s, Button::Variant::Outline, {}}, {u"下载更新"_s, Button::Variant::Primary, {}}});
    // Has to be set before show. The dialog is then laid out like a shown window but does not
    // appear on the screen.
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    // show returns at once, where exec would wait for somebody to answer the dialog.
    dialog.show();
    // Lets pending layout and polish events run, so the grab gets the dialog in its final form.
    QApplication::processEvents();
    if (auto* shot = sheet->findChild<QLabel*>(u"dialogShot"_s)) {
        // The grab is a picture of its own and stays in the label after the dialog is destroyed at
        // the end of this function.
        shot->setPixmap(dialog.grab());
        // The instance answers for the scheme now forced, so the border fits the picture being
        // made although no scheme is passed in.
        shot->setStyleSheet(
            u"border: 1px solid %1;"_s.arg(Theme::instance()->color(Role::Border).name()));
    }
    dialog.hide();

    if (auto* field = sheet->findChild<QWidget*>(u"focusedField"_s))
        field->setFocus(Qt::TabFocusReason);
    const auto windows = sheet->findChildren<QFrame*>(u"toastWindow"_s);
    // Index 1 is the second window made in renderKit, since findChildren returns siblings in the
    // order they were added; the size check guards that access.
    if (windows.size() > 1) {
        QWidget* toast = windows[1]->findChild<QWidget*>(u"toast"_s);
        // An enter event sent by hand stands in for the pointer. No leave event follows, so the
        // toast is still in its hovered state when the sheet is grabbed.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(toast, &enter);
    }
}

// The kit's sample texts are the sheet's own, in Chinese only.
const gallery::Registration registration{
    {.name = u"kit"_s, .render = &renderKit, .settle = &settleKit, .translated = false}};

} // namespace
