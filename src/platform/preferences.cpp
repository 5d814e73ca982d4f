#include "platform/preferences.h"

#include "services/errors.h"

#include <QCoroSignal>
#include <QSettings>
#include <memory>
#include <qt6keychain/keychain.h>

namespace tarvik {

using namespace Qt::StringLiterals;

bool Preferences::isCredentialKey(const QString& key)
{
    return key == u"token"_s || key == u"auth_cookies"_s;
}

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename Job>
std::unique_ptr<Job, DeleteLater> makeJob(const QString& service, const QString& key)
{
    std::unique_ptr<Job, DeleteLater> job(new Job(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Runs a keychain job to its end on the event loop and throws its error, if any, unless
// it is one of the `tolerated` codes.
QCoro::Task<QKeychain::Error> runJob(QKeychain::Job* job, const QString& operation,
                                     const QString& key, bool toleratesNotFound)
{
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const QKeychain::Error error = job->error();
    if (error == QKeychain::NoError || (toleratesNotFound && error == QKeychain::EntryNotFound))
        co_return error;
    throw PreferencesError(u"无法%1凭据 \"%2\": %3"_s.arg(operation, key, job->errorString()));
}

}  // namespace

SystemPreferences::SystemPreferences(QString service) : m_service(std::move(service)) {}

SystemPreferences& SystemPreferences::instance()
{
    static SystemPreferences store;
    return store;
}

QCoro::Task<std::optional<QString>> SystemPreferences::read(QString key)
{
    if (isCredentialKey(key)) {
        auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
        if (co_await runJob(job.get(), u"读取"_s, key, true) == QKeychain::EntryNotFound)
            co_return std::nullopt;
        co_return job->textData();
    }
    QSettings settings(m_service, m_service);
    const QVariant value = settings.value(key);
    if (settings.status() != QSettings::NoError)
        throw PreferencesError(u"无法读取设置 \"%1\""_s.arg(key));
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<> SystemPreferences::write(QString key, QString value)
{
    if (isCredentialKey(key)) {
        auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
        job->setTextData(value);
        co_await runJob(job.get(), u"保存"_s, key, false);
        co_return;
    }
    QSettings settings(m_service, m_service);
    settings.setValue(key, value);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw PreferencesError(u"无法保存设置 \"%1\""_s.arg(key));
}

QCoro::Task<> SystemPreferences::remove(QString key)
{
    if (isCredentialKey(key)) {
        auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
        co_await runJob(job.get(), u"删除"_s, key, true);
        co_return;
    }
    QSettings settings(m_service, m_service);
    settings.remove(key);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw PreferencesError(u"无法删除设置 \"%1\""_s.arg(key));
}

void MemoryPreferences::throwIfFailing(const QString& operation, const QString& key) const
{
    if (m_failing)
        throw PreferencesError(u"内存存储拒绝%1 \"%2\""_s.arg(operation, key));
}

QCoro::Task<std::optional<QString>> MemoryPreferences::read(QString key)
{
    throwIfFailing(u"读取"_s, key);
    const auto it = m_values.constFind(key);
    if (it == m_values.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemoryPreferences::write(QString key, QString value)
{
    throwIfFailing(u"保存"_s, key);
    m_values.insert(key, value);
    ++m_writes;
    co_return;
}

QCoro::Task<> MemoryPreferences::remove(QString key)
{
    throwIfFailing(u"删除"_s, key);
    m_values.remove(key);
    co_return;
}

}  // namespace tarvik
