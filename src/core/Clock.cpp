/*
 * Rebases the system clock's Unix time to 2001.
 */
#include "Clock.h"

#include <chrono>

namespace pocket {

Timestamp currentTimestamp() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    // Unix second 978307201 gives 1.0; times before 2001 come out negative.
    return static_cast<double>(sinceEpoch.count()) / 1e9 - kReferenceDateOffset;
}

} // namespace pocket
