/*
 * Asks the user for a proxy's user name and password and hands the answer to a waiting coroutine.
 * The constructor builds the form from the question and wires it so that both ways of confirming
 * end in accept(). ask() opens one dialog per call, copies the fields out on acceptance, and
 * resumes once the dialog has ended. The copy is kept outside the dialog, because the dialog
 * deletes itself on closing.
 */
#include "pages/proxy_credentials_dialog.h"

#include "platform/end_of.h"
#include "ui/alert.h"
#include "ui/button.h"
#include "ui/switch.h"
#include "ui/text_field.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace tarvik {

using namespace Qt::StringLiterals;

ProxyCredentialsDialog::ProxyCredentialsDialog(const ProxyCredentialsQuestion& question,
                                               QWidget* parent)
    : QDialog(parent)
{
    setObjectName(u"proxyCredentialsDialog"_s);
    setWindowTitle(tr("网络代理需要登录"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(360);
    setMaximumWidth(520);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    auto* title = new QLabel(windowTitle(), this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    ui::Theme::setTextStyle(title, ui::TextStyle::Title);
    column->addWidget(title);

    // The address and the realm come from the proxy setting and the proxy: plain text.
    QString text = tr("网络代理 %1 要求提供用户名和密码。").arg(question.proxy);
    if (!question.realm.isEmpty())
        text += u'\n' + tr("代理的说明：%1").arg(question.realm);
    _text = new QLabel(text, this);
    _text->setObjectName(u"proxyText"_s);
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    ui::Theme::setTextStyle(_text, ui::TextStyle::Muted);
    column->addWidget(_text);

    _error =
        new ui::Alert(question.error, ui::Alert::Variant::Destructive, u"circle-alert"_s, this);
    _error->setObjectName(u"proxyError"_s);
    // Built even without an error and then hidden explicitly; errorText() goes by this visibility,
    // not by the text.
    _error->setVisible(!question.error.isEmpty());
    column->addWidget(_error);

    column->addSpacing(4);
    _user = new ui::TextField(tr("用户名"), u"user"_s, this);
    _user->setObjectName(u"proxyUser"_s);
    column->addWidget(_user);
    _password = new ui::TextField(tr("密码"), u"lock"_s, this);
    _password->setObjectName(u"proxyPassword"_s);
    _password->setObscured(true);
    column->addWidget(_password);

    auto* rememberRow = new QHBoxLayout;
    rememberRow->setSpacing(8);
    _remember = new ui::Switch(this);
    _remember->setObjectName(u"proxyRemember"_s);
    auto* rememberLabel = new QLabel(tr("记住"), this);
    rememberLabel->setTextFormat(Qt::PlainText);
    rememberLabel->setBuddy(_remember);
    _remember->setAccessibleName(rememberLabel->text());
    _remember->setAccessibleDescription(tr("保存在系统的凭据存储中"));
    rememberRow->addWidget(_remember);
    rememberRow->addWidget(rememberLabel);
    rememberRow->addStretch(1);
    column->addLayout(rememberRow);
    column->addSpacing(16);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _cancel = new ui::Button(tr("取消"), ui::Button::Variant::Outline, this);
    _cancel->setObjectName(u"proxyCancel"_s);
    _ok = new ui::Button(tr("确定"), ui::Button::Variant::Primary, this);
    _ok->setObjectName(u"proxyOk"_s);
    buttons->addWidget(_cancel);
    buttons->addWidget(_ok);
    column->addLayout(buttons);

    // The user name is tested as typed, so a single space already enables "确定"; an empty password
    // does not block it. Run once by hand below, since textChanged reports only later edits.
    const auto update = [this] { _ok->setEnabled(!_user->text().isEmpty()); };
    update();
    connect(_user, &QLineEdit::textChanged, this, update);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_ok, &QPushButton::clicked, this, &QDialog::accept);
    // Submitting from the password field goes around the button, so the button's state is checked
    // here; otherwise an empty user name could be accepted.
    const auto submit = [this] {
        if (_ok->isEnabled())
            accept();
    };
    connect(_user, &ui::TextField::submitted, this, [this] { _password->setFocus(); });
    connect(_password, &ui::TextField::submitted, this, submit);
    _user->setFocus(Qt::OtherFocusReason);
}

ProxyCredentials ProxyCredentialsDialog::answer() const
{
    return {
        .user = _user->text(), .password = _password->text(), .remember = _remember->isChecked()};
}

QString ProxyCredentialsDialog::text() const
{
    return _text->text();
}

QString ProxyCredentialsDialog::errorText() const
{
    // isVisibleTo() does not need the dialog itself to be on screen, so the error can be read
    // before the dialog opens; isVisible() would be false then.
    return _error->isVisibleTo(this) ? _error->text() : QString();
}

QCoro::Task<std::optional<ProxyCredentials>>
ProxyCredentialsDialogs::ask(ProxyCredentialsQuestion question)
{
    // _window turns null when the widget is destroyed; the dialog then opens without a parent.
    auto* dialog = new ProxyCredentialsDialog(question, _window ? _window->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Read on "确定", before the dialog goes.
    auto answer = std::make_shared<std::optional<ProxyCredentials>>();
    // Qt emits accepted ahead of finished, so the value is in place when the coroutine resumes.
    // The lambda and the coroutine share ownership of it, so neither depends on the other's
    // lifetime.
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [dialog, answer] { *answer = dialog->answer(); });
    dialog->open();
    // The dialog may already be deleted after this wait: use only the shared answer from here on.
    // It is still empty unless the dialog was accepted.
    co_await EndOf(dialog, &QDialog::finished);
    co_return *answer;
}

} // namespace tarvik
