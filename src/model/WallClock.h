#pragma once

namespace pocket {

// The wall clock for entry dates, as seconds since 2001-01-01 UTC.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual double now() const = 0;
};

} // namespace pocket
