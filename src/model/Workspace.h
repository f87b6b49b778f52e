#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pocket {

// A running application as the workspace reports it; `handle` lets the backend find it
// again (on X11 the window id).
struct RunningApplication {
    std::uint64_t handle = 0;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleIdentifier;
    bool operator==(const RunningApplication&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Brings the application back to the front, if it still exists.
    virtual void activate(const RunningApplication& application) = 0;
    // Hides all of this program's windows.
    virtual void hideOwnApplication() = 0;
    virtual std::optional<std::string> ownBundleIdentifier() const = 0;
    // False where the desktop tells programs nothing about the frontmost application: every
    // source is then unknown and exclusions cannot apply.
    virtual bool identifiesFrontmost() const { return true; }
    // Asks the desktop to bring this program's own window forward, where the toolkit alone
    // cannot (a Wayland client may not raise itself). False when there is nothing to ask now.
    virtual bool activateOwnApplication() { return false; }
    // The application of the window with that handle (RunningApplication::handle), nothing
    // when it is gone; where windows have no such handles, the frontmost one.
    virtual std::optional<RunningApplication> applicationOf(std::uint64_t handle) {
        (void)handle;
        return frontmostApplication();
    }
};

} // namespace pocket
