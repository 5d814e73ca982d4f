#pragma once

#include "services/http.h"

#include <QTest>

namespace tarvik::test {

// Lets every request that screens started come to its end. Call it before the servers go away
// at the end of a test program: a request still running when the process exits leaves its
// coroutines suspended for good, which the leak checker rightly reports.
inline void letRequestsSettle()
{
    QTRY_COMPARE_WITH_TIMEOUT(requestsInFlight(), 0, 10000);
}

}  // namespace tarvik::test
