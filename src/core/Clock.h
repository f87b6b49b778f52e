#pragma once

namespace pocket {

// Time stamps are seconds since 2001-01-01 00:00:00 UTC as doubles: the stored date form.
using Timestamp = double;

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double kReferenceDateOffset = 978307200.0;

// The current wall-clock time as a Timestamp.
Timestamp currentTimestamp();

} // namespace pocket
