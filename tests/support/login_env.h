#pragma once

#include "http_server/scripted_http_server.h"
#include "pages/login_logo.h"
#include "pages/login_page.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "services/http.h"
#include "support/console_env.h"
#include "ui/alert.h"
#include "ui/button.h"
#include "ui/text_field.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <memory>

// A login screen against a scripted console: the server, the console URL pointed at it, an
// in-memory preferences store, and the screen with its success callback counted.
namespace tarvik::test {

// The HTTP client of the screen under test, noting every address it was asked to open.
class RecordingNetworkAccessManager final : public QNetworkAccessManager {
public:
    RecordingNetworkAccessManager() { disableCookieJar(*this); }
    QList<QUrl> urls;
    // The redirect policy each request asked for, as its attribute holds it.
    QList<QVariant> redirectPolicies;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* data) override
    {
        urls.append(request.url());
        redirectPolicies.append(request.attribute(QNetworkRequest::RedirectPolicyAttribute));
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

class LoginEnv final {
public:
    // timeouts: what the console's requests, and with them the logo's, are held to.
    explicit LoginEnv(ConsoleTimeouts timeouts = {}) : api{session, &network, timeouts}
    {
        QObject::connect(&network, &QNetworkAccessManager::finished, &network,
                         [this](QNetworkReply* reply) { _handedOver.append(reply); });
    }
    // Lets every request still out run to its end before the client goes away: a reply
    // deleted with its client would strand the coroutines awaiting it (and their memory).
    ~LoginEnv()
    {
        page.reset();
        server.release();
        (void)waitForReplies(network.urls.size());
    }
    Q_DISABLE_COPY_MOVE(LoginEnv)

    ScriptedHttpServer server;
    ConsoleUrlOverride url{server.url()};
    MemoryPreferences prefs;
    RecordingNetworkAccessManager network;
    Session session{prefs};
    ApiService api;
    // Every reply the HTTP client has handed over since the environment was made.
    QSignalSpy replies{&api.network(), &QNetworkAccessManager::finished};
    int successes = 0;
    std::unique_ptr<LoginPage> page;

    LoginPage* open(std::chrono::milliseconds countdownTick = std::chrono::seconds(1))
    {
        page = std::make_unique<LoginPage>(
            api, [this] { ++successes; }, countdownTick);
        page->resize(480, 900);
        page->show();
        return page.get();
    }

    // Waits until `count` replies in all have been handed over and the code awaiting each has
    // run on with it: the HTTP layer lets a reply go (deleteLater) once the request's coroutine
    // has ended, and its awaiter resumes before that, so a deleted reply is a settled one.
    [[nodiscard]] bool waitForReplies(qsizetype count, int timeoutMs = 5000)
    {
        return QTest::qWaitFor(
            [&] {
                return replies.size() >= count &&
                       std::all_of(_handedOver.cbegin(), _handedOver.cend(),
                                   [](const QPointer<QNetworkReply>& r) { return r.isNull(); });
            },
            timeoutMs);
    }

    template <typename T> T* child(const char* objectName) const
    {
        return page->findChild<T*>(QString::fromLatin1(objectName));
    }
    ui::TextField* field(const char* objectName) const { return child<ui::TextField>(objectName); }
    ui::Button* button(const char* objectName) const { return child<ui::Button>(objectName); }
    QPushButton* tab(const char* value) const
    {
        return page->findChild<QPushButton*>(QStringLiteral("tab_") + QString::fromLatin1(value));
    }
    ui::Alert* errorLine() const { return child<ui::Alert>("errorLine"); }
    ui::Alert* notice() const { return child<ui::Alert>("notice"); }
    LoginLogo* logo() const { return child<LoginLogo>("logo"); }
    QString labelText(const char* objectName) const { return child<QLabel>(objectName)->text(); }

    bool shown(const QWidget* widget) const { return widget->isVisibleTo(page.get()); }
    bool shown(const char* objectName) const
    {
        return shown(page->findChild<QWidget*>(QString::fromLatin1(objectName)));
    }
    // The error line's text, or a null string while it is hidden.
    QString error() const { return shown(errorLine()) ? errorLine()->text() : QString(); }

    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void type(const char* objectName, const QString& text) { field(objectName)->setText(text); }
    void pressEnter(const char* objectName) { QTest::keyClick(field(objectName), Qt::Key_Return); }

    // POST requests only: the screen's own GETs (site configuration, logo) are not actions.
    int postCount() const
    {
        int n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.method == "POST" ? 1 : 0;
        return n;
    }

private:
    QList<QPointer<QNetworkReply>> _handedOver;
};

} // namespace tarvik::test
