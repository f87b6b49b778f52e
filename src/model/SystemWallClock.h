#pragma once

#include "core/Clock.h"
#include "model/WallClock.h"

namespace pocket {

// The computer's clock.
class SystemWallClock final : public WallClock {
public:
    double now() const override { return currentTimestamp(); }
};

} // namespace pocket
