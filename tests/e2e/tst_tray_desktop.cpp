// The tray on a real X display with a real XEmbed tray host (trayer), as a desktop user meets
// it. The outer run starts a private Xvfb and the tray host and runs this executable again on
// that display (the windowing platform is fixed when the application object is made); the
// inner run holds the tests.
//
// In-process, with the stand-in agent: the icon docks in the host, and the tooltip that the
// host shows under the pointer follows "连接中..." and then "已连接".
// The installed-style program as its own process: its icon docks, closing its window keeps the
// process and its agent running, a second launch shows the window again, and "退出" from the
// icon's menu ends the process.

#include "http_server/scripted_http_server.h"
#include "platform/app_constants.h"
#include "platform/preferences.h"
#include "services/agent_service.h"
#include "services/settings.h"
#include "support/coro_test.h"
#include "support/download_server.h"
#include "support/system_store.h"
#include "tarvik_app.h"
#include "tray_icon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolTip>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tarvik;

namespace {

const QString kProgram = QStringLiteral(TARVIK_TEST_BIN_DIR) + u"/tarvik"_s;
// The console address the program was built with; its agent connects to this host and port.
constexpr quint16 kBuiltConsolePort = 8787;

// A small view of the X display through the application's own connection.
class DesktopView {
public:
    DesktopView()
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        _c = x11 ? x11->connection() : nullptr;
        if (_c)
            _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
    }

    bool isValid() const { return _c != nullptr; }
    xcb_window_t root() const { return _root; }

    QList<xcb_window_t> children(xcb_window_t window) const
    {
        QList<xcb_window_t> list;
        xcb_query_tree_reply_t* reply =
            xcb_query_tree_reply(_c, xcb_query_tree(_c, window), nullptr);
        if (!reply)
            return list;
        const xcb_window_t* kids = xcb_query_tree_children(reply);
        for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
            list << kids[i];
        free(reply);
        return list;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t atom) const
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            _c, xcb_get_property(_c, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        if (!reply)
            return {};
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        free(reply);
        return value;
    }

    // The instance part of WM_CLASS (the program's name).
    QByteArray instance(xcb_window_t window) const
    {
        return property(window, XCB_ATOM_WM_CLASS).split('\0').value(0);
    }
    QByteArray name(xcb_window_t window) const { return property(window, XCB_ATOM_WM_NAME); }

    bool isViewable(xcb_window_t window) const
    {
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return viewable;
    }

    QPoint centre(xcb_window_t window) const
    {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(_c, xcb_get_geometry(_c, window), nullptr);
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            _c, xcb_translate_coordinates(_c, window, _root, 0, 0), nullptr);
        QPoint point;
        if (geometry && at)
            point = QPoint(at->dst_x + geometry->width / 2, at->dst_y + geometry->height / 2);
        free(geometry);
        free(at);
        return point;
    }

    // The tray host's panel window and, in it, the docked icon windows of one program.
    std::optional<xcb_window_t> dockedIcon(const QByteArray& program) const
    {
        for (xcb_window_t top : children(_root)) {
            if (name(top) != "panel")
                continue;
            std::optional<xcb_window_t> found;
            walk(top, [&](xcb_window_t w) {
                if (!found && instance(w) == program && isViewable(w))
                    found = w;
            });
            if (found)
                return found;
        }
        return std::nullopt;
    }

    // A top-level window of one program with this title.
    std::optional<xcb_window_t> topLevel(const QByteArray& program, const QByteArray& title) const
    {
        for (xcb_window_t top : children(_root))
            if (instance(top) == program && name(top) == title)
                return top;
        return std::nullopt;
    }

    // What a window manager sends when the user presses the window's close button.
    void requestClose(xcb_window_t window) const
    {
        const xcb_atom_t protocols = atom("WM_PROTOCOLS");
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(_c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(_c);
    }

private:
    xcb_atom_t atom(const char* name) const
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            _c, xcb_intern_atom(_c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    template <typename F> void walk(xcb_window_t window, const F& visit) const
    {
        visit(window);
        for (xcb_window_t child : children(window))
            walk(child, visit);
    }

    xcb_connection_t* _c = nullptr;
    xcb_window_t _root = 0;
};

// Real pointer and keyboard input through the X server's test extension.
bool xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(u"xdotool"_s, arguments);
    return tool.waitForFinished(10'000) && tool.exitCode() == 0;
}

// A loopback port where nothing listens yet.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

class TestTrayDesktop final : public QObject {
    Q_OBJECT

private:
    std::optional<DesktopView> _display;

    // Shows the tooltip of a docked icon the way a user does, by resting the pointer on it.
    QString hoverToolTip(xcb_window_t icon)
    {
        const QPoint at = _display->centre(icon);
        // A loaded machine can let the pointer's arrival pass before the freshly docked icon
        // listens for it; a person whose tooltip does not come moves the mouse off and back.
        for (int attempt = 0; attempt < 3; ++attempt) {
            xdotool({u"mousemove"_s, u"0"_s, u"400"_s});
            QToolTip::hideText();
            if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000))
                return u"<tooltip stays>"_s;
            QTest::qWait(200);
            xdotool({u"mousemove"_s, QString::number(at.x() - 2), QString::number(at.y())});
            QTest::qWait(100);
            // A small move while resting there, as a hand on a mouse makes.
            xdotool({u"mousemove"_s, QString::number(at.x()), QString::number(at.y())});
            if (QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000))
                return QToolTip::text();
        }
        return u"<no tooltip>"_s;
    }

private slots:
    void initTestCase()
    {
        _display.emplace();
        QVERIFY2(_display->isValid(), "not on an X display");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10'000);
    }

    void toolTipFollowsTheAgent()
    {
        // The agent's server is a port where nobody listens yet: it stays connecting.
        const quint16 port = freePort();
        QVERIFY(port != 0);
        setUrlOverridesForTesting({u"http://127.0.0.1:%1"_s.arg(port), {}});
        test::RefusingDownloadServer noDownloads;
        QTemporaryDir dir;
        Settings settings(dir.filePath(u"settings.ini"_s));
        MemoryPreferences prefs;
        prefs.values().insert(u"token"_s, u"tok"_s);
        TarvikApp::Dependencies deps;
        deps.preferences = &prefs;
        deps.settings = &settings;
        deps.agentStatusPeriod = 100ms;
        deps.openUrl = [](const QUrl&) {};
        auto app = std::make_unique<TarvikApp>(deps);
        // Without a window manager the window sits at the origin; it must leave the panel free.
        app->resize(400, 300);
        app->show();
        QTRY_COMPARE(app->screen(), TarvikApp::Screen::Home);
        QTRY_VERIFY(app->agentService()->hasLoadedConfig());
        TrayIcon tray(*app, settings);

        const QByteArray self = QCoreApplication::applicationName().toLocal8Bit();
        std::optional<xcb_window_t> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = _display->dockedIcon(self)).has_value(), 10'000);
        QCOMPARE(hoverToolTip(*icon), u"Tarvik · 未连接"_s);

        tray.toggleAction()->trigger();
        QTRY_VERIFY(app->agentService()->isRunning());
        QCOMPARE(hoverToolTip(*icon), u"Tarvik · 连接中..."_s);

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        QTRY_VERIFY_WITH_TIMEOUT(app->agentService()->isConnected(), 15'000);
        QCOMPARE(hoverToolTip(*icon), u"Tarvik · 已连接"_s);

        tray.toggleAction()->trigger();
        QTRY_VERIFY(!app->agentService()->isRunning());
        setUrlOverridesForTesting({});
    }

    void programLivesInTheTray()
    {
        QVERIFY2(QFileInfo::exists(kProgram), "the build has no tarvik executable");
        // The program finds the stored session and the switch of this test's session.
        test::wait(test::systemStore().write(u"token"_s, u"tok"_s));
        Settings().setConnectAtStart(true);
        Settings().setTrayNoticeShown(false);
        const auto forget = qScopeGuard([] {
            test::wait(test::systemStore().remove(u"token"_s));
            Settings().setConnectAtStart(false);
        });
        // Its agent connects to the built-in console address; listening there shows the agent
        // at work from outside the process.
        QTcpServer console;
        const bool watchAgent = console.listen(QHostAddress::LocalHost, kBuiltConsolePort);
        if (!watchAgent)
            qWarning("port %d is taken: the agent's connection cannot be watched",
                     kBuiltConsolePort);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(kProgram, {});
        QVERIFY(first.waitForStarted());
        const auto stop = qScopeGuard([&first] {
            if (first.state() != QProcess::NotRunning) {
                first.kill();
                first.waitForFinished();
            }
        });

        std::optional<xcb_window_t> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = _display->dockedIcon("tarvik")).has_value(), 20'000);
        std::optional<xcb_window_t> window;
        QTRY_VERIFY_WITH_TIMEOUT((window = _display->topLevel("tarvik", "Tarvik")).has_value() &&
                                     _display->isViewable(*window),
                                 10'000);
        // The same port serves the update check, which asks at once; the agent's link is the
        // one that stays silent.
        QList<QTcpSocket*> links;
        QTcpSocket* agentLink = nullptr;
        if (watchAgent) {
            const auto silentLink = [&] {
                while (QTcpSocket* socket = console.nextPendingConnection())
                    links << socket;
                for (QTcpSocket* socket : links) {
                    if (socket->bytesAvailable() > 0)
                        socket->close();
                }
                QTest::qWait(300);
                for (QTcpSocket* socket : links)
                    if (socket->state() == QAbstractSocket::ConnectedState &&
                        socket->bytesAvailable() == 0)
                        return socket;
                return static_cast<QTcpSocket*>(nullptr);
            };
            QTRY_VERIFY_WITH_TIMEOUT((agentLink = silentLink()) != nullptr, 15'000);
        }

        // Closing the window: the window goes, the program and its agent stay.
        _display->requestClose(*window);
        QTRY_VERIFY_WITH_TIMEOUT(!_display->isViewable(*window), 10'000);

        // A second launch hands over to the first and ends; the first shows its window. The
        // second ends only once the first has answered it, after it took the close: the first
        // still runs, its icon and its agent with it.
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(kProgram, {});
        QVERIFY(second.waitForFinished(30'000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(_display->dockedIcon("tarvik").has_value());
        if (agentLink) {
            // An agent stopped by the close would have dropped its link before the answer.
            QCoreApplication::processEvents();
            QCOMPARE(agentLink->state(), QAbstractSocket::ConnectedState);
        }
        QTRY_VERIFY_WITH_TIMEOUT(_display->isViewable(*window), 10'000);
        QCOMPARE(first.state(), QProcess::Running);

        // "退出" from the icon's menu: the last item, picked with the keyboard.
        const QPoint at = _display->centre(*icon);
        QVERIFY(xdotool({u"mousemove"_s, QString::number(at.x()), QString::number(at.y()),
                         u"click"_s, u"3"_s}));
        QTest::qWait(500);
        QVERIFY(xdotool({u"key"_s, u"Up"_s}));
        QVERIFY(xdotool({u"key"_s, u"Return"_s}));
        QVERIFY2(first.waitForFinished(15'000), "the program did not end");
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        if (agentLink)
            QTRY_COMPARE_WITH_TIMEOUT(agentLink->state(), QAbstractSocket::UnconnectedState,
                                      10'000);
    }
};

namespace {

// The outer run: a private display with a tray host, then this executable again on it.
int runOnPrivateDesktop(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (const char* tool : {"Xvfb", "trayer", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            qWarning("SKIP: %s is not installed (scripts/bootstrap installs it)", tool);
            return 0;
        }
    }
    QProcess xvfb;
    xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s,
                           u"1024x768x24"_s});
    if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(15'000)) {
        qWarning("Xvfb did not start");
        return 1;
    }
    const QString display = u":"_s + QString::fromLatin1(xvfb.readLine().trimmed());
    const auto stopX = qScopeGuard([&xvfb] {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    });

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, display);
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"TARVIK_TRAY_DESKTOP_INNER"_s, u"1"_s);
    QProcess trayer;
    trayer.setProcessEnvironment(env);
    trayer.start(u"trayer"_s,
                 {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"request"_s,
                  u"--height"_s, u"24"_s, u"--transparent"_s, u"false"_s});
    if (!trayer.waitForStarted()) {
        qWarning("trayer did not start");
        return 1;
    }
    const auto stopTrayer = qScopeGuard([&trayer] {
        trayer.terminate();
        trayer.waitForFinished(5000);
    });

    QProcess inner;
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::ForwardedChannels);
    inner.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    if (!inner.waitForStarted() || !inner.waitForFinished(240'000)) {
        inner.kill();
        inner.waitForFinished();
        qWarning("the tests on the private display did not finish");
        return 1;
    }
    return inner.exitStatus() == QProcess::NormalExit ? inner.exitCode() : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("TARVIK_TRAY_DESKTOP_INNER"))
        return runOnPrivateDesktop(argc, argv);
    QApplication app(argc, argv);
    TestTrayDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray_desktop.moc"
