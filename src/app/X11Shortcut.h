#pragma once

#include "app/GlobalShortcut.h"
#include "platform/linux/X11GlobalShortcut.h"

namespace pocket {

// The delegate's shortcut as a passive key grab on the X server.
class X11Shortcut final : public GlobalShortcut {
public:
    int registerShortcut(std::function<void()> handler) override {
        return m_grab.registerShortcut(std::move(handler));
    }
    void release() override { m_grab.release(); }

private:
    X11GlobalShortcut m_grab;
};

} // namespace pocket
