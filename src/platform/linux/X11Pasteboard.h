#pragma once

#include "model/Pasteboard.h"

#include <chrono>
#include <memory>

namespace pocket {

// The CLIPBOARD selection (not PRIMARY). XFixes reports every owner change, so changeCount()
// is a counter kept here and never asks the server. Other owners are read only on a reader
// thread with its own connection (X11ClipboardReader), for the listener given to watch(): each
// foreign change is noted at once (the listener's sourceAtChange), its types are read, and only
// the representations of the listener's plan are fetched, one at a time, until one is usable.
// The poll-path reads answer only what this program itself offers, and types() the types of
// the latest change read for the listener: other owners' contents reach the model only in
// change records. Main thread only; create it after the QApplication: it serves other
// clients' requests for what it wrote from the Qt event loop.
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
    bool reportsChanges() const override;
    void watch(ClipboardListener& listener) override;
    void unwatch() override;

    static constexpr std::chrono::milliseconds readTimeout{1500};

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pocket
