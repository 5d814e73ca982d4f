#pragma once

#include "services/session.h"

#include <memory>

namespace tarvik::test {

// The system's credential store as the program keeps its session there, for the tests that
// prepare or look at what a run of the real program finds.
inline Preferences& systemStore()
{
    static const std::unique_ptr<Preferences> store = Session::openSystemStore();
    return *store;
}

} // namespace tarvik::test
