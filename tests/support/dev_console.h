#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>

// The development console as a child process of the test: its own data folder, a port of its
// choosing (or a given one, to come back where it was), and the request lines it prints, which
// tell the test what reached it. Header-only, so the console's path comes from the including
// test's build settings.
namespace tarvik::test {

class DevConsole final {
public:
    DevConsole(QString binary, QString dataDir)
        : _binary(std::move(binary)), _dataDir(std::move(dataDir))
    {
    }
    ~DevConsole() { stop(); }
    Q_DISABLE_COPY_MOVE(DevConsole)

    // Starts the console on `port` (0: any free one) and waits for its first line. On failure
    // errorText() says why.
    bool start(quint16 port = 0)
    {
        stop();
        _process = std::make_unique<QProcess>();
        _process->start(_binary, {QStringLiteral("--data-dir"), _dataDir, QStringLiteral("--port"),
                                  QString::number(port)});
        if (!_process->waitForStarted(10000))
            return _fail(_process->errorString());
        while (!_process->canReadLine()) {
            if (!_process->waitForReadyRead(10000))
                return _fail(QString::fromLocal8Bit(_process->readAllStandardError()));
        }
        const QString first = QString::fromUtf8(_process->readLine()).trimmed();
        static const QRegularExpression listening(
            QStringLiteral("^tarvik-devconsole listening on http://127\\.0\\.0\\.1:(\\d+)$"));
        const auto match = listening.match(first);
        if (!match.hasMatch())
            return _fail(first);
        _port = match.captured(1).toUShort();
        QObject::connect(_process.get(), &QProcess::readyReadStandardOutput, _process.get(),
                         [this] { _drain(); });
        _drain();
        return true;
    }

    // Stops the console the way a user would (SIGTERM) and tells whether it ended cleanly.
    bool stop()
    {
        if (!_process)
            return true;
        _process->terminate();
        const bool finished = _process->waitForFinished(10000);
        if (!finished)
            _process->kill();
        _drain();
        const bool clean =
            finished && _process->exitStatus() == QProcess::NormalExit && _process->exitCode() == 0;
        if (!clean)
            _error = QString::fromLocal8Bit(_process->readAllStandardError());
        _process.reset();
        return clean;
    }

    bool isRunning() const { return _process != nullptr; }
    quint16 port() const { return _port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QString errorText() const { return _error; }
    QString dataDir() const { return _dataDir; }

    // Every request the console answered, as "METHOD /path -> status", over all its runs.
    QStringList requests()
    {
        _drain();
        return _requests;
    }
    // The requests from position `mark` of requests() on whose path contains `pathPart`.
    QStringList requestsSince(qsizetype mark, const QString& pathPart = {})
    {
        QStringList out;
        const QStringList all = requests();
        for (qsizetype i = mark; i < all.size(); ++i)
            if (all[i].contains(pathPart))
                out << all[i];
        return out;
    }

    // The latest code the console "mailed" to `email` (normalised: lower case), or empty.
    QString mailedCode(const QString& email) const
    {
        QFile outbox(_dataDir + QStringLiteral("/outbox.jsonl"));
        if (!outbox.open(QIODevice::ReadOnly))
            return {};
        QString code;
        for (const QByteArray& line : outbox.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value(QStringLiteral("email")).toString() == email)
                code = entry.value(QStringLiteral("code")).toString();
        }
        return code;
    }

    // The node token the console keeps for `email`, or empty.
    QString nodeToken(const QString& email) const
    {
        QFile accounts(_dataDir + QStringLiteral("/accounts.json"));
        if (!accounts.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(accounts.readAll())
            .object()
            .value(email)
            .toObject()
            .value(QStringLiteral("token"))
            .toString();
    }

private:
    bool _fail(const QString& why)
    {
        _error = why;
        if (_process) {
            _process->kill();
            _process->waitForFinished(5000);
            _process.reset();
        }
        return false;
    }

    void _drain()
    {
        static const QRegularExpression request(QStringLiteral("^(GET|POST) \\S+ -> \\d+$"));
        while (_process && _process->canReadLine()) {
            const QString line = QString::fromUtf8(_process->readLine()).trimmed();
            if (request.match(line).hasMatch())
                _requests << line;
        }
    }

    QString _binary;
    QString _dataDir;
    std::unique_ptr<QProcess> _process;
    quint16 _port = 0;
    QString _error;
    QStringList _requests;
};

} // namespace tarvik::test
