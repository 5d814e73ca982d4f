#pragma once

#include "platform/autostart.h"
#include "platform/errors.h"

#include <QString>

namespace tarvik::test {

// A start-at-login entry kept in memory, which can be told to refuse every change.
class MemoryAutostart final : public Autostart {
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override
    {
        if (!refusal.isEmpty())
            throw Error(refusal);
        enabled = on;
    }

    bool enabled = false;
    QString refusal;
};

} // namespace tarvik::test
