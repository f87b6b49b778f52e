#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pocket::wayland {

// A toplevel as a compositor's window-list protocol reports it.
struct ListedWindow {
    // Given by the list, never reused while the list lives.
    std::uint64_t handle = 0;
    // Empty when the compositor sent none, or one too long or not UTF-8.
    std::string appId;
    // The owning process, where the protocol tells it; 0 otherwise.
    pid_t pid = 0;
    // The list reports an X11 window's WM_CLASS class folded to lower case in appId.
    bool classFolded = false;
};

// A compositor's list of toplevels on a WaylandConnection: which one has the keyboard focus,
// and the request to focus one. Main thread only.
class WindowList {
public:
    virtual ~WindowList() = default;
    // False once the compositor stopped sending the list.
    virtual bool listening() const = 0;
    virtual std::optional<ListedWindow> active() const = 0;
    virtual std::vector<ListedWindow> windows() const = 0;
    // Asks the compositor to focus that toplevel; false when it is not listed.
    virtual bool activate(std::uint64_t handle) = 0;
};

// An app_id as sent, or empty when it is longer than any real one or not UTF-8.
std::string checkedAppId(const char* appId);

} // namespace pocket::wayland
