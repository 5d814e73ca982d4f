#pragma once

// Shared by every fuzz target: the check that stops a run with a finding, a canned network
// reply that goes through the same QNetworkReply path as a real one, and a way to run a
// coroutine to its end. Each target is built twice from the same source: with libFuzzer in the
// fuzz build, and with replay_main.cpp in the normal build, where CTest replays the corpus.

#include "support/coro_test.h"

#include <QByteArray>
#include <QCoroTask>
#include <QEventLoop>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace tarvik::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "FUZZ FINDING at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::tarvik::fuzz::fail(what, __FILE__, __LINE__);                                        \
    } while (false)

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// True when the text is well-formed UTF-16 (no lone surrogate), so that it encodes to UTF-8
// and back without a single replacement.
inline bool isWellFormed(const QString& text)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    const QByteArray utf8 = text.toUtf8();
    const QString back = decoder.decode(utf8);
    return !decoder.hasError() && back == text;
}

// Splits off the first line (without its line feed); the rest stays in `rest`.
inline QByteArray takeLine(QByteArray& rest)
{
    const qsizetype lf = rest.indexOf('\n');
    QByteArray line = lf < 0 ? rest : rest.left(lf);
    rest = lf < 0 ? QByteArray() : rest.mid(lf + 1);
    return line;
}

// A reply as a server would send it, handed to the client as Qt hands over a real one:
// repeated Set-Cookie headers joined by line feeds, other repeated headers by ", ".
struct CannedReply {
    std::optional<int> status; // none: the connection broke before a status line
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body goes out this many times over, in pieces on later turns of the event loop: a
    // server streaming a large reply, which the client may refuse and abort before its end.
    int repeat = 1;

    qint64 totalBytes() const { return status ? body.size() * qint64(repeat) : 0; }
};

// Reads "Name: value" lines up to an empty line, then the body. The text form the corpus is
// written in.
inline void parseHeadersAndBody(QByteArray rest, CannedReply& reply)
{
    while (!rest.isEmpty()) {
        const QByteArray line = takeLine(rest);
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        reply.headers.emplace_back(line.left(colon), line.mid(colon + 1).trimmed());
    }
    reply.body = rest;
}

// The Content-Length the client reads from the reply's headers (repeated ones joined as the
// reply joins them); none when there is none or it is not a number.
inline std::optional<qint64> declaredLength(const CannedReply& reply)
{
    QByteArray joined;
    bool found = false;
    for (const auto& [name, value] : reply.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        joined += (found ? ", " : "") + value;
        found = true;
    }
    bool ok = false;
    const qint64 length = joined.trimmed().toLongLong(&ok);
    return found && ok ? std::optional(length) : std::nullopt;
}

class CannedNetworkReply final : public QNetworkReply {
public:
    CannedNetworkReply(QNetworkAccessManager::Operation op, const QNetworkRequest& request,
                       const CannedReply& canned, QObject* parent)
        : QNetworkReply(parent), _canned(canned)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(op);
        QList<std::pair<QByteArray, QByteArray>> joined;
        for (const auto& header : canned.headers) {
            const QByteArray& name = header.first;
            auto it = std::find_if(joined.begin(), joined.end(), [&name](const auto& h) {
                return h.first.compare(name, Qt::CaseInsensitive) == 0;
            });
            if (it == joined.end())
                joined.append(header);
            else
                it->second += (name.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") +
                              header.second;
        }
        for (const auto& [name, value] : joined)
            setRawHeader(name, value);
        if (canned.status)
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, *canned.status);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QTimer::singleShot(0, this, [this] {
            if (isFinished())
                return;
            if (!_canned.status) {
                // Nothing came but the end of the connection.
                _end(QNetworkReply::RemoteHostClosedError, QStringLiteral("closed"));
                return;
            }
            emit metaDataChanged();
            _deliver();
        });
    }

    // As a real reply does: it ends at once, cancelled, and says so.
    void abort() override
    {
        if (!isFinished())
            _end(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return _buffer.size() - _read + QNetworkReply::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, _buffer.size() - _read);
        if (n <= 0)
            return isFinished() ? -1 : 0;
        std::memcpy(data, _buffer.constData() + _read, static_cast<std::size_t>(n));
        _read += n;
        if (_read == _buffer.size()) {
            _buffer.clear();
            _read = 0;
        }
        return n;
    }

private:
    // One piece per turn of the event loop, of some 64 KiB, then the end.
    void _deliver()
    {
        if (isFinished())
            return;
        if (_sent < _canned.repeat && !_canned.body.isEmpty()) {
            do {
                _buffer += _canned.body;
                ++_sent;
            } while (_sent < _canned.repeat && _buffer.size() - _read < 64 * 1024);
            emit readyRead();
            if (isFinished())
                return; // aborted from the signal
            emit downloadProgress(_received(), _canned.totalBytes());
            if (isFinished())
                return;
            QTimer::singleShot(0, this, [this] { _deliver(); });
            return;
        }
        setFinished(true);
        emit finished();
    }

    qint64 _received() const { return _canned.body.size() * qint64(_sent); }

    void _end(QNetworkReply::NetworkError error, const QString& text)
    {
        setError(error, text);
        setFinished(true);
        emit errorOccurred(error);
        emit finished();
    }

    CannedReply _canned;
    QByteArray _buffer;
    qint64 _read = 0;
    int _sent = 0;
};

// Answers every request with the canned reply and records the addresses asked for.
class CannedNetwork final : public QNetworkAccessManager {
public:
    CannedReply reply;
    QList<QUrl> requested;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice*) override
    {
        requested << request.url();
        return new CannedNetworkReply(op, request, reply, this);
    }
};

// Runs the task on a nested event loop; returns its value or rethrows its exception. The same
// runner the tests use.
template <typename T> T run(QCoro::Task<T>&& task)
{
    return test::wait(std::move(task));
}

} // namespace tarvik::fuzz
