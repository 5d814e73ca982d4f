#include "platform/app_constants.h"
#include "services/tarlib_ffi.h"
#include "support/scripted_agent.h"

#include <QLibrary>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <cstdint>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace tarvik;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Direct access to the exports, for inputs the binding never sends.
struct RawAgent {
    char* (*start)(const char*) = nullptr;
    char* (*status)() = nullptr;
    char* (*logs)(std::int32_t) = nullptr;
    void (*freeString)(char*) = nullptr;

    json call(char* reply) const
    {
        if (!reply)
            throw std::runtime_error("null reply");
        const std::string text(reply);
        freeString(reply);
        return json::parse(text); // throws on bad UTF-8 or bad JSON
    }
};

bool hasString(const json& reply, const char* key)
{
    return reply.contains(key) && reply.at(key).is_string() &&
           !reply.at(key).get<std::string>().empty();
}

ordered_json configFor(const QString& server)
{
    return {{"server", server.toStdString()},
            {"token", "t"},
            {"node_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
            {"connect_ip", {"192.0.2.1"}},
            {"debug", false}};
}

bool connected()
{
    return TarlibFFI::instance().getStatus().value("connected", false);
}

QStringList linesOf(const json& reply)
{
    QStringList lines;
    for (const auto& line : reply.at("logs"))
        lines.append(QString::fromStdString(line.get<std::string>()));
    return lines;
}

} // namespace

class TestStandInAgent final : public QObject {
    Q_OBJECT

private:
    QLibrary _library{test::builtLibraryPath(u"tarvik"_s)};
    RawAgent _raw;

private slots:
    void initTestCase()
    {
        QVERIFY2(_library.load(), qPrintable(_library.errorString()));
        _raw.start = reinterpret_cast<char* (*)(const char*)>(_library.resolve("StartAgent"));
        _raw.status = reinterpret_cast<char* (*)()>(_library.resolve("GetStatus"));
        _raw.logs = reinterpret_cast<char* (*)(std::int32_t)>(_library.resolve("GetLogs"));
        _raw.freeString = reinterpret_cast<void (*)(char*)>(_library.resolve("FreeCString"));
        QVERIFY(_raw.start && _raw.status && _raw.logs && _raw.freeString);
    }

    // No override here: the binding finds libtarvik beside the executable, as the app does.
    void versionIsTheBuildVersion()
    {
        QCOMPARE(TarlibFFI::instance().getVersion(), applicationVersion());
    }

    void badConfigurationIsRefused_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("config");
        const auto row = [](const char* name, QByteArray bytes) {
            QTest::newRow(name) << std::optional(std::move(bytes));
        };
        QTest::newRow("null pointer") << std::optional<QByteArray>();
        row("empty", ""_ba);
        row("not JSON", "server=http://x"_ba);
        row("array", "[]"_ba);
        row("malformed UTF-8",
            "{\"server\":\"http://h\xFF\",\"token\":\"t\",\"node_id\":\"\",\"connect_ip\":[],\"debug\":false}"_ba);
        row("deeply nested", QByteArray(200000, '[') + QByteArray(200000, ']'));
        row("unterminated nesting", QByteArray(200000, '['));
        const auto with = [](const char* member, json value) {
            json config = {{"server", "http://127.0.0.1:9"},
                           {"token", "t"},
                           {"node_id", "n"},
                           {"connect_ip", json::array()},
                           {"debug", false}};
            if (value.is_discarded())
                config.erase(member);
            else
                config[member] = std::move(value);
            return QByteArray::fromStdString(config.dump());
        };
        const json absent = json::value_t::discarded;
        row("server absent", with("server", absent));
        row("server a number", with("server", 80));
        row("server ftp", with("server", "ftp://127.0.0.1"));
        row("server without host", with("server", "http://"));
        row("server with empty host", with("server", "https://:443/"));
        row("server port zero", with("server", "http://127.0.0.1:0"));
        row("server port too large", with("server", "http://127.0.0.1:70000"));
        row("server port not a number", with("server", "http://127.0.0.1:8o"));
        row("token absent", with("token", absent));
        row("token empty", with("token", ""));
        row("node_id a number", with("node_id", 7));
        row("connect_ip a string", with("connect_ip", "10.0.0.1"));
        row("connect_ip with a number", with("connect_ip", json::array({"10.0.0.1", 7})));
        row("debug a text", with("debug", "false"));
    }

    void badConfigurationIsRefused()
    {
        QFETCH(std::optional<QByteArray>, config);
        const json reply = _raw.call(_raw.start(config ? config->constData() : nullptr));
        QVERIFY2(hasString(reply, "error"), reply.dump().c_str());
        QVERIFY(!reply.contains("status"));
        QCOMPARE(_raw.call(_raw.status()).at("running").get<bool>(), false);
    }

    void connectsAndNoticesTheLoss()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString where = u"127.0.0.1:%1"_s.arg(server.serverPort());
        TarlibFFI& ffi = TarlibFFI::instance();
        const qint64 startOffset = ffi.getLogs(0).at("offset").get<qint64>();

        const json started = ffi.startAgent(configFor(u"http://"_s + where + u"/path?q=1"_s));
        QVERIFY2(started.contains("status"), started.dump().c_str());
        QCOMPARE(ffi.getStatus().at("running").get<bool>(), true);

        QTRY_VERIFY(connected());
        QTRY_VERIFY(server.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

        // A second start while it runs is refused and changes nothing.
        const json again = ffi.startAgent(configFor(u"http://"_s + where));
        QVERIFY(!again.contains("status") && hasString(again, "error"));
        QVERIFY(connected());

        // The server goes away: the agent is back to connecting, still running.
        server.close();
        peer->abort();
        QTRY_VERIFY(!connected());
        QCOMPARE(ffi.getStatus().at("running").get<bool>(), true);

        const json logs = ffi.getLogs(static_cast<qint64>(startOffset));
        const QStringList lines = linesOf(logs);
        const qint64 offset = logs.at("offset").get<qint64>();
        QCOMPARE(offset, startOffset + lines.size());
        QVERIFY2(lines.contains(u"connecting to "_s + where), qPrintable(lines.join(u'\n')));
        QVERIFY(lines.contains(u"connected to "_s + where));
        QVERIFY(lines.indexOf(u"connected to "_s + where) <
                lines.lastIndexOf(u"connecting to "_s + where));
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(),
                            [](const QString& l) { return l.startsWith(u"connection lost"_s); }));
        QVERIFY(!lines.join(u'\n').contains(u"\"t\""_s)); // the token is never logged

        // Offsets: nothing new from the current one, the tail from an earlier one.
        QVERIFY(linesOf(ffi.getLogs(offset)).isEmpty());
        QCOMPARE(ffi.getLogs(offset).at("offset").get<qint64>(), offset);
        QCOMPARE(linesOf(ffi.getLogs(offset - 1)), lines.mid(lines.size() - 1));
        QCOMPARE(linesOf(ffi.getLogs(-5)).mid(0, 1), linesOf(ffi.getLogs(0)).mid(0, 1));

        QCOMPARE(ffi.stopAgent().at("status").get<std::string>(), std::string("stopped"));
        const json status = ffi.getStatus();
        QCOMPARE(status.at("running").get<bool>(), false);
        QCOMPARE(status.at("connected").get<bool>(), false);
        QCOMPARE(ffi.stopAgent().at("status").get<std::string>(),
                 std::string("stopped")); // stopping twice is fine

        const json after = ffi.getLogs(offset);
        QVERIFY(after.at("offset").get<qint64>() > offset);
        QCOMPARE(linesOf(after).last(), u"agent stopped"_s);
    }

    void freeingNullIsHarmless() { _raw.freeString(nullptr); }

    // Runs last: the process exits with the agent still running, as the application may. A
    // hang at exit shows as a test time-out.
    void agentLeftRunningAtExit()
    {
        const json started = TarlibFFI::instance().startAgent(configFor(u"http://127.0.0.1:9"_s));
        QVERIFY(started.contains("status"));
        QCOMPARE(TarlibFFI::instance().getStatus().at("running").get<bool>(), true);
    }
};

QTEST_GUILESS_MAIN(TestStandInAgent)
#include "tst_stand_in_agent.moc"
