#pragma once

#include <functional>

namespace pocket {

// The system-wide Ctrl+Alt+V, as the delegate sees it: registered once, released at exit.
class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;
    // Non-zero when the combination could not be taken. The handler may run on any thread.
    virtual int registerShortcut(std::function<void()> handler) = 0;
    virtual void release() = 0;
};

} // namespace pocket
