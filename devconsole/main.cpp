// tarvik-devconsole: a local stand-in for the hosted console and the download server, for
// development and the end-to-end tests. Never shipped.

#include "build_config.h"
#include "server.h"
#include "store.h"

#include <httplib.h>

#include <QString>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#else
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

using namespace Qt::StringLiterals;
using namespace tarvik::devconsole;

namespace {

constexpr const char* usage =
    "usage: tarvik-devconsole --data-dir <dir> [--port N] [--host 127.0.0.1] [--release-dir "
    "<dir>]\n"
    "  --data-dir  folder with accounts.json, site.json, outbox.jsonl and download/\n"
    "  --release-dir  serve VERSION and app/ (zip, installer, signatures) from here instead\n"
    "  --port      port to listen on (default from the build's console URL; 0 picks a free one)\n"
    "  --host      only 127.0.0.1 is accepted: this console is for this machine alone\n";

int fail(const std::string& message, int code = 1)
{
    std::fprintf(stderr, "tarvik-devconsole: %s\n", message.c_str());
    return code;
}

int defaultPort()
{
    const int port = QUrl(QString::fromUtf8(TARVIK_CONSOLE_URL_LITERAL)).port(-1);
    return port > 0 ? port : 8787;
}

#ifdef _WIN32
DWORD g_mainThread = 0;

BOOL WINAPI onConsoleControl(DWORD)
{
    // Ctrl+C, Ctrl+Break, the console closing: stop the way a close request does.
    ::PostThreadMessageW(g_mainThread, WM_CLOSE, 0, 0);
    return TRUE;
}
#endif

// The command line as UTF-8. Windows hands main() its arguments in the ANSI code page, which
// cannot hold every path (a user folder named in Chinese under a Western code page); the wide
// command line can.
std::vector<std::string> utf8Arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments.push_back(QString::fromWCharArray(wide[i]).toStdString());
        ::LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
#endif
    return arguments;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = utf8Arguments(argc, argv);
    argc = static_cast<int>(args.size());
    std::string dataDir;
    std::string releaseDir;
    std::string host = "127.0.0.1";
    int port = defaultPort();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if ((arg != "--data-dir" && arg != "--port" && arg != "--host" && arg != "--release-dir") ||
            i + 1 >= argc) {
            std::fputs(usage, stderr);
            return fail(i + 1 >= argc && arg.starts_with("--") ? arg + " needs a value"
                                                               : "unknown argument " + arg,
                        2);
        }
        const std::string value = args[++i];
        if (arg == "--data-dir") {
            dataDir = value;
        } else if (arg == "--release-dir") {
            releaseDir = value;
        } else if (arg == "--host") {
            host = value;
        } else {
            bool ok = false;
            port = QString::fromStdString(value).toInt(&ok);
            if (!ok || port < 0 || port > 65535)
                return fail("--port must be a number from 0 to 65535, got " + value, 2);
        }
    }
    if (dataDir.empty()) {
        std::fputs(usage, stderr);
        return fail("--data-dir is required", 2);
    }
    // Accounts and codes travel in the clear over plain HTTP: never offer them to the network.
    if (host != "127.0.0.1")
        return fail("refusing to listen on " + host + ": only 127.0.0.1 is allowed", 2);

    try {
        Store store(QString::fromStdString(dataDir));
        if (!releaseDir.empty())
            store.setReleaseDir(QString::fromStdString(releaseDir));
        Console console(store);

#ifndef _WIN32
        // Block the stop signals before the server starts its pool, so they all reach one
        // waiting thread that stops the server cleanly instead of killing the process mid-write.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
#endif

        httplib::Server server;
        server.set_payload_max_length(64 * 1024);
#ifndef _WIN32
        // The library's default also sets SO_REUSEPORT, which would let a second console share
        // the port silently; plain SO_REUSEADDR makes a port in use an error.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
#endif
        console.route(server);

        errno = 0;
        const int bound = port == 0 ? server.bind_to_any_port(host)
                                    : (server.bind_to_port(host, port) ? port : -1);
        if (bound <= 0) {
            const std::string reason = errno ? std::strerror(errno) : "the port is in use";
            return fail("cannot listen on " + host + ":" + std::to_string(port) + ": " + reason);
        }

#ifdef _WIN32
        // The thread's message queue exists from its first look at it: before anyone can ask
        // the console to stop.
        MSG none;
        ::PeekMessageW(&none, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        g_mainThread = ::GetCurrentThreadId();
        ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
#endif
        std::printf("tarvik-devconsole listening on http://%s:%d\n", host.c_str(), bound);
        std::printf("data directory: %s (codes are printed here and appended to outbox.jsonl)\n",
                    store.dataDir().toLocal8Bit().constData());
        std::fflush(stdout);

#ifndef _WIN32
        std::atomic_bool stopping = false;
        std::thread stopper([&server, &stopping, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            stopping = true;
            server.stop();
        });
        const bool listened = server.listen_after_bind();
        if (!stopping)
            pthread_kill(stopper.native_handle(), SIGTERM); // wakes the waiter to end it
        stopper.join();
#else
        // A console program has no window for a close request to reach: Windows' way of asking
        // it to end (what QProcess::terminate() and taskkill without /F send) is WM_CLOSE posted
        // to its main thread. That thread waits for it while another one serves.
        std::atomic_bool listened = false;
        std::thread serving([&server, &listened] {
            listened = server.listen_after_bind();
            // Ended by itself: wake the waiting thread too.
            ::PostThreadMessageW(g_mainThread, WM_CLOSE, 0, 0);
        });
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.message == WM_CLOSE && message.hwnd == nullptr)
                break;
        }
        server.stop();
        serving.join();
#endif
        return listened ? 0 : fail("the server stopped unexpectedly");
    } catch (const StoreError& e) {
        return fail(e.what());
    }
}
