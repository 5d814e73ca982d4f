#pragma once

#include "http_server/scripted_http_server.h"
#include "platform/app_constants.h"
#include "platform/errors.h"
#include "services/api_service.h"
#include "support/coro_test.h"

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>

// A console for the console client's tests: a scripted server that the console base URL points
// at for as long as the object lives.
namespace tarvik::test {

class ConsoleUrlOverride final {
public:
    // Only the console URL changes; a download override already in place stays.
    explicit ConsoleUrlOverride(const QString& url) : _previous(urlOverridesForTesting())
    {
        setUrlOverridesForTesting({url, _previous.downloadBaseUrl});
    }
    ~ConsoleUrlOverride()
    {
        setUrlOverridesForTesting(
            {_previous.consoleBaseUrl, urlOverridesForTesting().downloadBaseUrl});
    }
    Q_DISABLE_COPY_MOVE(ConsoleUrlOverride)

private:
    UrlOverridesForTesting _previous;
};

inline const QByteArray kJson = "application/json";

// How an operation ended, in a form a data-driven test can compare.
struct Outcome {
    QString kind;    // "result", "api", "format", "network", "preferences"
    QString message; // ApiException::message, or the error's text
    nlohmann::json result = nullptr;

    // The result as text: a JSON text's own content, any other value in its JSON form.
    QString resultText() const
    {
        return QString::fromStdString(result.is_string() ? result.get<std::string>()
                                                         : result.dump());
    }
};

// Runs `task` to its end and classifies how it ended.
template <typename T> Outcome outcomeOf(QCoro::Task<T>&& task)
{
    try {
        if constexpr (std::is_void_v<T>) {
            wait(std::move(task));
            return {QStringLiteral("result"), {}, nullptr};
        } else if constexpr (std::is_same_v<T, QString>) {
            return {QStringLiteral("result"), {}, wait(std::move(task)).toStdString()};
        } else {
            return {QStringLiteral("result"), {}, wait(std::move(task))};
        }
    } catch (const ApiException& e) {
        return {QStringLiteral("api"), e.message()};
    } catch (const FormatError& e) {
        return {QStringLiteral("format"), e.text()};
    } catch (const NetworkError& e) {
        return {QStringLiteral("network"), e.text()};
    } catch (const PreferencesError& e) {
        return {QStringLiteral("preferences"), e.text()};
    }
}

} // namespace tarvik::test
