#pragma once

#include "model/Pasteboard.h"

#include <chrono>
#include <memory>
#include <optional>

namespace pocket::wayland {
class WaylandConnection;
}

namespace pocket {

// The Wayland clipboard (the seat's selection, not the primary selection) through a
// data-control protocol on the program's own compositor connection: the ext protocol where
// the compositor offers it, else the wlroots one. Both have the same messages, so one code
// path serves either. The types arrive with each offer; contents are fetched through a pipe,
// one representation at a time, bounded in size and in time (readTimeout). What this program
// writes is served as exactly one representation with non-blocking writes; its own selection
// raises the change count once, at the write, and is never reported as a change.
// Main thread only; create it after the QApplication.
class WaylandPasteboard final : public Pasteboard {
public:
    enum class Protocol { ext, wlr };
    // The data-control protocol this backend would use on that connection, if any.
    static std::optional<Protocol> offeredProtocol(const wayland::WaylandConnection& connection);
    static std::optional<Protocol> offeredProtocol(const std::vector<std::string>& interfaces);

    explicit WaylandPasteboard(wayland::WaylandConnection& connection);
    ~WaylandPasteboard() override;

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

    std::optional<Protocol> protocol() const;

    static constexpr std::chrono::milliseconds readTimeout{1500};
    // A reader that takes no bytes for this long is dropped.
    static constexpr std::chrono::milliseconds writeStallTimeout{3000};
    // An offer of more types than this cannot be judged (a marker type could be anywhere in
    // it): the change is reported with its types unreadable, and nothing is fetched.
    static constexpr std::size_t maximumTypes = 4096;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket
