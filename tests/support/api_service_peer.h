#pragma once

#include "services/api_service.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

namespace tarvik::test {

// The console client's cookie jar as its tests, fuzzers and benchmarks look at it: the header it
// would send, Set-Cookie values merged in, and the jar written to the credential store.
class ApiServicePeer {
public:
    static QString cookieHeader(const ApiService& api) { return api._cookieHeader(); }
    static void extractCookies(ApiService& api, const HttpReply& reply)
    {
        api._extractCookies(reply);
    }
    static void extractCookies(ApiService& api, const QList<QByteArray>& setCookieValues)
    {
        api._extractCookies(setCookieValues);
    }
    static QCoro::Task<> saveCookies(ApiService& api) { return api._saveCookies(); }
};

} // namespace tarvik::test
