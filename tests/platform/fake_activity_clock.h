#pragma once

#include "platform/activity_monitor.h"

#include <optional>

namespace platformtest {

// A clock that moves only when the test says so; a wake-up fires as the time passes it.
class FakeActivityClock final : public kestrim::ActivityClock {
public:
    Duration now() const override { return m_now; }
    void wakeAt(Duration when) override {
        m_wake = when;
        fireIfDue();
    }
    void cancelWake() override { m_wake.reset(); }

    void advance(Duration by) {
        m_now += by;
        fireIfDue();
    }
    std::optional<Duration> pendingWake() const { return m_wake; }

private:
    void fireIfDue() {
        if (m_wake && *m_wake <= m_now) {
            m_wake.reset();
            emit woke();
        }
    }

    Duration m_now{1'000'000};
    std::optional<Duration> m_wake;
};

} // namespace platformtest
