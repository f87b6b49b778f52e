#pragma once

namespace pocket {

// The process holds the history key and the history in the clear: a core file would put both
// on disk, readable by whoever collects crash reports. Password managers switch dumps off at
// start; so does this program.
struct CoreDumps {
    // Core file size limit 0 (soft and hard, so a child cannot raise it again) and the process
    // not dumpable (prctl PR_SET_DUMPABLE 0, which also keeps other processes of this user from
    // attaching to it or reading its memory). True when both took effect.
    static bool disable();
};

} // namespace pocket
