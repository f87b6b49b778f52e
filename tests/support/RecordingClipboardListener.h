#pragma once

#include "model/ClipboardChange.h"

#include <string>
#include <vector>

namespace pocket::test {

// A backend's listener that answers a plan the test sets and keeps every change delivered.
class RecordingClipboardListener final : public ClipboardListener {
public:
    std::vector<Representation> plan{Representation::text, Representation::png,
                                     Representation::tiff};
    RunningApplication front{7, "前台", "org.example.Front"};
    std::vector<ClipboardChange> changes;

    std::optional<RunningApplication> sourceAtChange() override { return front; }
    std::vector<Representation> fetchPlan(const std::vector<std::string>&,
                                          const std::optional<RunningApplication>&) override {
        return plan;
    }
    void changed(ClipboardChange change) override { changes.push_back(std::move(change)); }
};

} // namespace pocket::test
