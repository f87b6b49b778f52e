#pragma once

#include "model/WallClock.h"

#include <atomic>

namespace pocket::test {

// Wall-clock time (seconds since 2001-01-01 UTC) that moves only when the test says so.
class FakeWallClock : public WallClock {
public:
    explicit FakeWallClock(double start = 800'000'000.0) : m_now(start) {}
    void set(double seconds) { m_now = seconds; }
    void advance(double seconds) { m_now = m_now.load() + seconds; }
    double now() const override { return m_now; }

private:
    std::atomic<double> m_now;
};

} // namespace pocket::test
