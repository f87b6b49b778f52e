#pragma once

#include "model/Pasteboard.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace pocket::test {

// The clipboard as a test drives it. Every driving call is a change made by another program
// and raises the change count; this program's own writes raise it too, at once.
//
// Polled by default. After reportChanges(true) it is a backend that reports changes: each
// foreign change asks the listener for its source at once and waits; deliverChanges() then
// judges the waiting changes in order, as a real backend does once the owner has answered:
// the plan is asked for, the planned representations are fetched (counted as content reads)
// until one is usable, and one record per change is handed over. A change that a later one
// (or this program's own write) replaced before it was delivered is superseded: its content
// can no longer be read, so its record carries none. This program's own writes are never
// reported.
class FakePasteboard : public Pasteboard {
public:
    static constexpr const char* textType = "text/plain;charset=utf-8";
    static constexpr const char* pngType = "image/png";
    static constexpr const char* tiffType = "image/tiff";

    struct Contents {
        std::optional<std::string> text;
        std::optional<Bytes> png;
        std::optional<Bytes> tiff;
        std::vector<std::string> types; // offered types; the matching ones above are added
        bool stalls = false;            // the owner never answers a content request
        bool typesUnreadable = false;   // the owner's type list is malformed
    };

    // Driving methods (another program copies).
    void copy(Contents contents);
    void copyText(std::string text, std::initializer_list<std::string> extraTypes = {});
    void copyImage(ImageType type, Bytes bytes, std::initializer_list<std::string> extraTypes = {});
    void setTypes(std::vector<std::string> types); // keeps the data, replaces the offered types
    void copyNothing();                            // the owner went away
    void failWrites(bool fail) { m_failWrites = fail; }
    void denyAccess(bool deny) { m_denied = deny; }
    void reportChanges(bool report) { m_reports = report; }
    // Delivers every waiting change in order; answers how many.
    int deliverChanges();
    std::size_t waitingChanges() const { return m_waiting.size(); }
    bool watched() const { return m_listener != nullptr; }
    // Each record handed to the listener, in order.
    const std::vector<ClipboardChange>& delivered() const { return m_delivered; }

    // What this program did.
    int clearCount() const { return m_clears; }
    int writeCount() const { return m_writes; }
    int contentReads() const { return m_reads; } // string() and data() calls
    const std::optional<std::string>& writtenString() const { return m_writtenString; }
    const std::optional<Bytes>& writtenPng() const { return m_writtenPng; }
    const Contents& contents() const { return m_contents; }

    // Pasteboard
    std::int64_t changeCount() const override { return m_changeCount; }
    std::vector<std::string> types() override { return m_contents.types; }
    std::optional<std::string> string() override;
    std::optional<Bytes> data(ImageType type) override;
    bool accessAlwaysDenied() const override { return m_denied; }
    void clearContents() override;
    bool setString(const std::string& text) override;
    bool setPng(const Bytes& png) override;
    bool reportsChanges() const override { return m_reports; }
    void watch(ClipboardListener& listener) override { m_listener = &listener; }
    void unwatch() override { m_listener = nullptr; }

private:
    bool own(Contents contents); // this program takes the clipboard
    void foreignChange(Contents contents);
    struct Waiting {
        std::int64_t changeCount;
        Contents contents;
        std::optional<RunningApplication> source;
    };
    ClipboardChange judge(const Waiting& waiting);

    std::int64_t m_changeCount = 1;
    Contents m_contents;
    bool m_failWrites = false;
    bool m_denied = false;
    int m_clears = 0;
    int m_writes = 0;
    int m_reads = 0;
    std::optional<std::string> m_writtenString;
    std::optional<Bytes> m_writtenPng;
    bool m_reports = false;
    ClipboardListener* m_listener = nullptr;
    std::vector<Waiting> m_waiting;
    std::vector<ClipboardChange> m_delivered;
};

} // namespace pocket::test
