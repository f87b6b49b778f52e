#pragma once

#include "config/PocketConfig.h"
#include "model/Workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pocket::test {

// The window system's idea of which application is in front, driven by the test.
class FakeWorkspace : public Workspace {
public:
    explicit FakeWorkspace(std::optional<std::string> ownId = std::string(config::appIdentifier))
        : m_ownId(std::move(ownId)) {}

    // Driving methods.
    RunningApplication bringToFront(std::optional<std::string> name,
                                    std::optional<std::string> bundle);
    RunningApplication bringOwnToFront(); // this program's window is active
    void noneInFront() { m_front.reset(); }
    void setOwnBundleIdentifier(std::optional<std::string> id) { m_ownId = std::move(id); }
    void setIdentifiesFrontmost(bool identifies) { m_identifies = identifies; }

    // What this program did.
    const std::vector<RunningApplication>& activations() const { return m_activations; }
    int hideCount() const { return m_hides; }
    // Calls of hide and activate in order: "hide" or "activate:<handle>".
    const std::vector<std::string>& log() const { return m_log; }

    // Workspace
    std::optional<RunningApplication> frontmostApplication() override { return m_front; }
    void activate(const RunningApplication& application) override;
    void hideOwnApplication() override;
    std::optional<std::string> ownBundleIdentifier() const override { return m_ownId; }
    bool identifiesFrontmost() const override { return m_identifies; }

private:
    bool m_identifies = true;
    std::optional<RunningApplication> m_front;
    std::optional<std::string> m_ownId;
    std::uint64_t m_nextHandle = 0x1000;
    std::vector<RunningApplication> m_activations;
    std::vector<std::string> m_log;
    int m_hides = 0;
};

} // namespace pocket::test
