#pragma once

#include "services/proxy_auth.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QLabel;

namespace tarvik {

namespace ui {
class Alert;
class Button;
class Switch;
class TextField;
} // namespace ui

// The question for a proxy's credentials: the proxy's address and, when it names one, its realm;
// why it is asked again, when it is; user name, password and "记住"; "取消" and "确定".
// Window-modal over its parent; "确定" waits for a user name.
class ProxyCredentialsDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProxyCredentialsDialog)

public:
    explicit ProxyCredentialsDialog(const ProxyCredentialsQuestion& question,
                                    QWidget* parent = nullptr);

    // What the fields hold now.
    ProxyCredentials answer() const;

    QString text() const;
    QString errorText() const; // empty when none is shown
    ui::TextField* userField() const { return _user; }
    ui::TextField* passwordField() const { return _password; }
    ui::Switch* rememberSwitch() const { return _remember; }
    ui::Button* okButton() const { return _ok; }
    ui::Button* cancelButton() const { return _cancel; }

private:
    QLabel* _text;
    ui::Alert* _error;
    ui::TextField* _user;
    ui::TextField* _password;
    ui::Switch* _remember;
    ui::Button* _cancel;
    ui::Button* _ok;
};

// Puts each question to the user in a ProxyCredentialsDialog over `window`, the application's
// window, and answers when the dialog closes: with the fields on "确定", with nothing when it is
// cancelled, closed or destroyed.
class ProxyCredentialsDialogs final : public ProxyCredentialsProvider {
public:
    explicit ProxyCredentialsDialogs(QWidget* window) : _window(window) {}

    QCoro::Task<std::optional<ProxyCredentials>> ask(ProxyCredentialsQuestion question) override;

private:
    QPointer<QWidget> _window;
};

} // namespace tarvik
