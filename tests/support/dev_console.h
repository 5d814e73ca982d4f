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
        : m_binary(std::move(binary)), m_dataDir(std::move(dataDir))
    {
    }
    ~DevConsole() { stop(); }
    Q_DISABLE_COPY_MOVE(DevConsole)

    // Starts the console on `port` (0: any free one) and waits for its first line. On failure
    // errorText() says why.
    bool start(quint16 port = 0)
    {
        stop();
        m_process = std::make_unique<QProcess>();
        m_process->start(m_binary, {QStringLiteral("--data-dir"), m_dataDir,
                                    QStringLiteral("--port"), QString::number(port)});
        if (!m_process->waitForStarted(10000))
            return _fail(m_process->errorString());
        while (!m_process->canReadLine()) {
            if (!m_process->waitForReadyRead(10000))
                return _fail(QString::fromLocal8Bit(m_process->readAllStandardError()));
        }
        const QString first = QString::fromUtf8(m_process->readLine()).trimmed();
        static const QRegularExpression listening(
            QStringLiteral("^tarvik-devconsole listening on http://127\\.0\\.0\\.1:(\\d+)$"));
        const auto match = listening.match(first);
        if (!match.hasMatch())
            return _fail(first);
        m_port = match.captured(1).toUShort();
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                         [this] { _drain(); });
        _drain();
        return true;
    }

    // Stops the console the way a user would (SIGTERM) and tells whether it ended cleanly.
    bool stop()
    {
        if (!m_process)
            return true;
        m_process->terminate();
        const bool finished = m_process->waitForFinished(10000);
        if (!finished)
            m_process->kill();
        _drain();
        const bool clean = finished && m_process->exitStatus() == QProcess::NormalExit &&
                           m_process->exitCode() == 0;
        if (!clean)
            m_error = QString::fromLocal8Bit(m_process->readAllStandardError());
        m_process.reset();
        return clean;
    }

    bool isRunning() const { return m_process != nullptr; }
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString errorText() const { return m_error; }
    QString dataDir() const { return m_dataDir; }

    // Every request the console answered, as "METHOD /path -> status", over all its runs.
    QStringList requests()
    {
        _drain();
        return m_requests;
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
        QFile outbox(m_dataDir + QStringLiteral("/outbox.jsonl"));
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
        QFile accounts(m_dataDir + QStringLiteral("/accounts.json"));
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
        m_error = why;
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished(5000);
            m_process.reset();
        }
        return false;
    }

    void _drain()
    {
        static const QRegularExpression request(QStringLiteral("^(GET|POST) \\S+ -> \\d+$"));
        while (m_process && m_process->canReadLine()) {
            const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
            if (request.match(line).hasMatch())
                m_requests << line;
        }
    }

    QString m_binary;
    QString m_dataDir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
    QStringList m_requests;
};

} // namespace tarvik::test
