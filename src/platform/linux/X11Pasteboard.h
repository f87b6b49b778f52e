#pragma once

#include "model/Pasteboard.h"

#include <chrono>
#include <memory>

namespace pocket {

// The CLIPBOARD selection (not PRIMARY) through a connection of its own: XFixes reports
// every owner change, so changeCount() is a counter kept here and never asks the server.
// Reads convert one target each (ICCCM 2.6, with INCR transfers of 2.7.2) and give up after
// readTimeout(); an owner that timed out is not asked again until the next owner change.
// string() and data() answer only for the owner change that types() last answered for, so
// contents are never read on the strength of another owner's types (marker types of secrets).
// Main thread only; create it after the QApplication: it serves other clients' requests for
// what it wrote, and counts owner changes, from the Qt event loop.
class X11Pasteboard final : public Pasteboard {
public:
    explicit X11Pasteboard(const char* displayName = nullptr);
    ~X11Pasteboard() override;

    std::int64_t changeCount() const override;
    std::vector<std::string> types() override;
    std::optional<std::string> string() override;
    std::optional<Bytes> data(ImageType type) override;
    bool accessAlwaysDenied() const override;
    void clearContents() override;
    bool setString(const std::string& text) override;
    bool setPng(const Bytes& png) override;

    static constexpr std::chrono::milliseconds readTimeout{1500};

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket
