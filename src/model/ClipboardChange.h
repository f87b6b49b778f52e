#pragma once

#include "core/Bytes.h"
#include "core/PocketRules.h"
#include "model/Workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pocket {

// The representations a copy can be stored as, in the order they are preferred.
enum class Representation { text, png, tiff };

// One owner change of the clipboard, judged when it happened: the backend noted the source
// at the moment of the change, read the types, and fetched at most the representations the
// listener asked for. Content is the owner's bytes exactly as sent (text is not decoded or
// repaired here).
struct ClipboardChange {
    std::int64_t changeCount = 0;             // the counter value this change raised it to
    std::vector<std::string> types;           // each name once, in the owner's order
    std::optional<RunningApplication> source; // frontmost when the owner changed
    // What was fetched: nothing when the plan asked for nothing, the owner is gone, or every
    // fetch failed (timeout, owner died, closed early, superseded).
    std::optional<Representation> representation;
    Bytes content;
    // A fetch was refused because the owner announced or sent more than the stored limit for
    // that representation (the content itself is not kept).
    std::optional<Representation> oversized;
    // The type list could not be read (malformed reply): record nothing, fail closed.
    bool typesUnreadable = false;
    // The desktop re-offered earlier content on its own (not a copy by a program).
    bool restored = false;
};

// The model's side of a backend that reports owner changes. Every call is on the main
// thread, for changes in the order they happened.
class ClipboardListener {
public:
    virtual ~ClipboardListener() = default;
    // Called synchronously when the owner change is noticed, before the new owner is asked
    // anything: answers the frontmost application at that moment.
    virtual std::optional<RunningApplication> sourceAtChange() = 0;
    // Instead of sourceAtChange(), for a backend that noted itself which window was in front
    // when the owner changed (its handle as RunningApplication::handle gives it, 0 for none):
    // answers that window's application, so a switch to another window before the change
    // reaches the main thread does not pass for its source.
    virtual std::optional<RunningApplication> sourceOfWindow(std::uint64_t handle) {
        (void)handle;
        return sourceAtChange();
    }
    // Called once the types are known: which representations may be fetched, in the order
    // they would be stored. Empty means the content must not be requested at all (a marker
    // type, an excluded or own source, recording off).
    virtual std::vector<Representation>
    fetchPlan(const std::vector<std::string>& types,
              const std::optional<RunningApplication>& source) = 0;
    // Whether fetched bytes end the plan: the backend asks this for each representation that
    // arrived within its limit, and fetches the next planned one when the answer is false. The
    // model also applies its image limits here (a refused PNG lets the TIFF be tried).
    virtual bool usable(Representation representation, const Bytes& content) {
        return representation == Representation::text ? !PocketRules::isBlankText(content.view())
                                                      : !content.empty();
    }
    // The complete record. The backend fetches the planned representations in order and stops
    // at the first that arrives usable, or at a text known to be over the text limit.
    virtual void changed(ClipboardChange change) = 0;
};

} // namespace pocket
