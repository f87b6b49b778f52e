#pragma once

#include "model/Pasteboard.h"

#include <chrono>
#include <memory>

namespace pocket::gnome {
class GnomeShellBridge;
class GnomeWorkspace;
} // namespace pocket::gnome

namespace pocket {

// The GNOME Wayland clipboard through the Pocketwell shell extension. The bridge announces
// each owner change; its types, flags and source window (noted by the shell at the change)
// are asked for then, and only the planned representations are read, one at a time, each
// bounded in size and time. Content the shell re-offered itself (restored) is reported as
// such and never read. This program's own writes raise the change count once, at the write,
// and are never reported. Main thread only.
class GnomePasteboard final : public Pasteboard {
public:
    GnomePasteboard(gnome::GnomeShellBridge& bridge, gnome::GnomeWorkspace& workspace);
    ~GnomePasteboard() override;

    std::int64_t changeCount() const override;
    std::vector<std::string> types() override;
    std::optional<std::string> string() override;
    std::optional<Bytes> data(ImageType type) override;
    bool accessAlwaysDenied() const override;
    void clearContents() override;
    bool setString(const std::string& text) override;
    bool setPng(const Bytes& png) override;
    bool reportsChanges() const override;
    void watch(ClipboardListener& listener) override;
    void unwatch() override;

    static constexpr std::chrono::milliseconds readTimeout{1500};

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket
