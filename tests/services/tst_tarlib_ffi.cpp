/*
 * Drives the TarlibFFI singleton against a scripted native library and checks what crosses the
 * boundary: the bytes sent, the replies parsed, the errors raised and the strings handed back. A
 * typical test queues a reply under an export's name, makes the binding call, then reads the
 * scripted agent's counters. The library path is shared state, so it is set before the agent is
 * created and set again before each test. The tests about loading also reset the peer first, since
 * an instance that is already open does not look at a new path.
 */
#include "platform/errors.h"
#include "services/tarlib_ffi.h"
#include "support/scripted_agent.h"
#include "support/tarlib_ffi_peer.h"

#include <QTest>
#include <limits>
#include <nlohmann/json.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;
using namespace tarvik;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Lets a data row carry the binding call to make. invoke() turns a value into the method call and
// exportOf() into the export that replies are queued and counted under, so a new value needs a
// case in both.
enum class Call { Start, Stop, Status, Logs, Version };

// Runs one binding call; only the exception matters to the callers.
void invoke(Call call)
{
    TarlibFFI& ffi = TarlibFFI::instance();
    switch (call) {
    case Call::Start:
        ffi.startAgent(ordered_json{{"server", "http://127.0.0.1:1"}});
        break;
    case Call::Stop:
        ffi.stopAgent();
        break;
    case Call::Status:
        ffi.getStatus();
        break;
    case Call::Logs:
        ffi.getLogs(0);
        break;
    case Call::Version:
        ffi.getVersion();
        break;
    }
}

const char* exportOf(Call call)
{
    switch (call) {
    case Call::Start:
        return "StartAgent";
    case Call::Stop:
        return "StopAgent";
    case Call::Status:
        return "GetStatus";
    case Call::Logs:
        return "GetLogs";
    case Call::Version:
        return "GetVersion";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can still warn when a new enumerator lacks a case.
    return "";
}

#if defined(__GLIBC__)
// Adds the bytes in use inside malloc's arenas to those in blocks mapped on their own. Both are
// needed: glibc may serve a buffer of several megabytes either way, and its threshold for mapping
// can move once such a block has been freed.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
#endif

} // namespace

// Test data columns hold their values through Qt's meta-type system. The macro has to stand at
// global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(Call)

class TestTarlibFFI final : public QObject {
    Q_OBJECT

private:
    // Optional so that construction can wait for initTestCase(), after the library path has been
    // set.
    std::optional<test::ScriptedAgent> _agent;

private slots:
    void initTestCase()
    {
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        _agent.emplace();
    }

    // Runs before every test function and every data row. The path is set again because some tests
    // leave an unusable one behind, also when they stop early at a failed check.
    void init()
    {
        _agent->reset();
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
    }

    void oneInstanceOpenedOnce()
    {
        test::TarlibFFIPeer::reset();
        TarlibFFI& first = TarlibFFI::instance();
        // Were the library opened again, this path would fail the second call.
        test::TarlibFFIPeer::useLibrary(u"/nonexistent/libtarvik.so"_s);
        TarlibFFI& second = TarlibFFI::instance();
        QCOMPARE(&second, &first);
        QCOMPARE(second.getVersion(), u"scripted"_s);
    }

    void unusableLibraryThenPresent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << u"/nonexistent/dir/libtarvik.so"_s;
        QTest::newRow("missing export") << test::builtLibraryPath(u"tarvik_incomplete"_s);
        QTest::newRow("relative path") << u"libtarvik_scripted.so"_s;
    }

    void unusableLibraryThenPresent()
    {
        QFETCH(QString, path);
        test::TarlibFFIPeer::reset();
        test::TarlibFFIPeer::useLibrary(path);
        // Twice: a failure stores nothing, so the second call tries again from the start.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Success has to be caught by QFAIL inside the loop, as an instance() that returned
            // normally would otherwise pass unnoticed.
            try {
                TarlibFFI::instance();
                QFAIL("an unusable library was accepted");
            } catch (const NativeLibraryError& e) {
                QVERIFY(!e.text().isEmpty());
            }
        }
        // No reset() comes between the failures and this call, so it also shows that a failed load
        // does not stick.
        test::TarlibFFIPeer::useLibrary(test::scriptedAgentPath());
        QCOMPARE(TarlibFFI::instance().getVersion(), u"scripted"_s);
    }

    void nonAsciiTravelsBothWays()
    {
        // The order of the members matters: ordered_json writes server, token, emoji as listed,
        // while plain json would sort them to emoji, server, token and miss the expected bytes
        // below.
        const ordered_json config = {
            {"server", "https://例子.测试"}, {"token", "令牌 ✓"}, {"emoji", "😀"}};
        _agent->queue("StartAgent", "{\"status\":\"已启动\",\"error\":\"连接失败 ✓ 😀\"}"_ba);

        const json reply = TarlibFFI::instance().startAgent(config);

        // Source files are UTF-8, so these literals are the exact bytes expected.
        const QByteArray expected =
            "{\"server\":\"https://例子.测试\",\"token\":\"令牌 ✓\",\"emoji\":\"😀\"}"_ba;
        QCOMPARE(_agent->lastStartArgument(), std::optional(expected));
        QCOMPARE(QString::fromStdString(reply.at("error").get<std::string>()), u"连接失败 ✓ 😀"_s);
        QCOMPARE(QString::fromStdString(reply.at("status").get<std::string>()), u"已启动"_s);
        QCOMPARE(_agent->calls("FreeCString"), 1);
        QCOMPARE(_agent->outstanding(), 0);
    }

    void versionComesBackUnchanged_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << "1.2.3"_ba;
        QTest::newRow("a JSON string") << R"("1.2.3")"_ba;
        QTest::newRow("not JSON at all") << "{1.2"_ba;
        QTest::newRow("non-ASCII") << "版本 2.0 ✓"_ba;
        QTest::newRow("surrounding white space") << " 1.0\n"_ba;
        // The literal is split because a hex escape takes every hex digit that follows: joined up,
        // the last one would read as \xBF1, which does not fit a char.
        QTest::newRow("leading byte order mark") << "\xEF\xBB\xBF"
                                                    "1.0"_ba;
        QTest::newRow("empty") << ""_ba;
    }

    void versionComesBackUnchanged()
    {
        QFETCH(QByteArray, bytes);
        _agent->queue("GetVersion", bytes);
        const QString version = TarlibFFI::instance().getVersion();
        // Comparing the bytes again after the round trip catches trimming, a dropped byte order
        // mark and JSON parsing alike: the quoted row has to keep its quotes.
        QCOMPARE(version.toUtf8(), bytes);
        QCOMPARE(_agent->calls("FreeCString"), 1);
        QCOMPARE(_agent->outstanding(), 0);
    }

    void malformedReplyRaisesAndIsFreedOnce_data()
    {
        QTest::addColumn<Call>("call");
        // An empty optional stands for a null pointer. It has to differ from an empty QByteArray,
        // which is a reply of its own and expects the other kind of error.
        QTest::addColumn<std::optional<QByteArray>>("reply");
        QTest::addColumn<bool>("isFormatError");

        const std::pair<const char*, QByteArray> textRows[] = {
            {"lone continuation byte", R"({"a":"\x80"})"_ba},
            {"truncated sequence", "{\"a\":\"\xE4\xB8\"}"_ba},
            {"sequence cut at the end", "{}\xE4\xB8"_ba},
            {"overlong encoding", "{\"a\":\"\xC0\xAF\"}"_ba},
            {"encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}"_ba},
            {"not JSON", "status: started"_ba},
            {"empty", ""_ba},
            {"trailing garbage", "{} x"_ba},
            {"array", R"([{"status":"started"}])"_ba},
            {"string", R"("started")"_ba},
            {"number", "1"_ba},
            {"null", "null"_ba},
        };
        // Four exports with 13 rows each, plus three for GetVersion, make 55. GetVersion stays out
        // of the loop because its reply is plain text: "status: started" or "null" would be a
        // valid version there.
        for (Call call : {Call::Start, Call::Stop, Call::Status, Call::Logs}) {
            const QByteArray name = exportOf(call);
            QTest::addRow("%s: null pointer", name.constData())
                << call << std::optional<QByteArray>() << false;
            for (const auto& [row, bytes] : textRows)
                QTest::addRow("%s: %s", name.constData(), row)
                    << call << std::optional(bytes) << true;
        }
        QTest::newRow("GetVersion: null pointer")
            << Call::Version << std::optional<QByteArray>() << false;
        QTest::newRow("GetVersion: malformed UTF-8")
            << Call::Version << std::optional("1.0\xFF"_ba) << true;
        QTest::newRow("GetVersion: truncated sequence")
            << Call::Version << std::optional("1.0\xE4\xB8"_ba) << true;
    }

    void malformedReplyRaisesAndIsFreedOnce()
    {
        QFETCH(Call, call);
        QFETCH(std::optional<QByteArray>, reply);
        QFETCH(bool, isFormatError);
        if (reply)
            _agent->queue(exportOf(call), *reply);
        else
            _agent->queueNull(exportOf(call));

        bool formatError = false;
        bool nativeError = false;
        try {
            invoke(call);
        } catch (const FormatError&) {
            formatError = true;
        } catch (const NativeLibraryError&) {
            nativeError = true;
        }
        // Two flags tell three outcomes apart. If nothing was thrown both are false, and one of
        // these two comparisons fails whichever error the row expects.
        QCOMPARE(formatError, isFormatError);
        QCOMPARE(nativeError, !isFormatError);
        QCOMPARE(_agent->calls(exportOf(call)), 1);
        // A null pointer has nothing to free; every other reply is handed back exactly once.
        QCOMPARE(_agent->calls("FreeCString"), reply ? 1 : 0);
        QCOMPARE(_agent->outstanding(), 0);
        QCOMPARE(_agent->invalidFrees(), 0);

        // The binding is still usable afterwards.
        QCOMPARE(TarlibFFI::instance().getVersion(), u"scripted"_s);
    }

    void logsReplyMembersAreOptional_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("no logs") << R"({"offset":3})"_ba;
        QTest::newRow("no offset") << R"({"logs":["a"]})"_ba;
        QTest::newRow("neither") << "{}"_ba;
    }

    void logsReplyMembersAreOptional()
    {
        QFETCH(QByteArray, reply);
        _agent->queue("GetLogs", reply);
        const json result = TarlibFFI::instance().getLogs(7);
        // Each reply has at most one member, so the sorted keys of json cannot change the text.
        // Equal bytes mean that an absent member was neither filled in nor refused.
        QCOMPARE(QByteArray::fromStdString(result.dump()), reply);
        QCOMPARE(_agent->lastLogsOffset(), 7);
    }

    void logsOffsetBeyond32BitsIsHeldAtTheEdge()
    {
        // The sum is 2147483652, which a plain narrowing to 32 bits would turn into -2147483644.
        // The cast comes before the addition, as the sum would overflow in 32 bits.
        TarlibFFI::instance().getLogs(qint64(std::numeric_limits<qint32>::max()) + 5);
        QCOMPARE(_agent->lastLogsOffset(), std::numeric_limits<qint32>::max());
        QCOMPARE(_agent->outstanding(), 0);
    }

    // The address sanitizer run reports the leak directly; glibc's own counters show it in
    // every other build, since each lost buffer here is megabytes.
    void configBufferReleasedWhenReplyFails()
    {
        const ordered_json config = {{"token", std::string(4 * 1024 * 1024, 'x')}};
        _agent->setDefault("StartAgent", "not json"_ba);
        // One failing call goes ahead of the baseline, so that what stays allocated after a first
        // call, such as the agent's record of the argument, is not taken for a leak.
        QVERIFY_THROWS_EXCEPTION(FormatError, TarlibFFI::instance().startAgent(config));
#if defined(__GLIBC__)
        const size_t before = heapInUse();
#endif
        for (int i = 0; i < 5; ++i)
            QVERIFY_THROWS_EXCEPTION(FormatError, TarlibFFI::instance().startAgent(config));
        _agent->setDefaultNull("StartAgent"); // the other failing path
        for (int i = 0; i < 5; ++i)
            QVERIFY_THROWS_EXCEPTION(NativeLibraryError, TarlibFFI::instance().startAgent(config));
#if defined(__GLIBC__)
        // The serialized config is 4 MiB plus 12 bytes, so even one buffer lost in the ten calls
        // would go over this limit, while small allocations stay well below it.
        QCOMPARE_LT(heapInUse(), before + 4 * 1024 * 1024);
#endif
        // Shows that the full-size config did reach the library; with a smaller one the heap check
        // would prove nothing.
        QCOMPARE(_agent->lastStartArgument()->size(), qsizetype(config.dump().size()));
        QCOMPARE(_agent->outstanding(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTarlibFFI)
#include "tst_tarlib_ffi.moc"
