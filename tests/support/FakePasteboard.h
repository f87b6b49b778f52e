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
    };

    // Driving methods (another program copies).
    void copy(Contents contents);
    void copyText(std::string text, std::initializer_list<std::string> extraTypes = {});
    void copyImage(ImageType type, Bytes bytes, std::initializer_list<std::string> extraTypes = {});
    void setTypes(std::vector<std::string> types); // keeps the data, replaces the offered types
    void copyNothing();                            // the owner went away
    void failWrites(bool fail) { m_failWrites = fail; }
    void denyAccess(bool deny) { m_denied = deny; }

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

private:
    bool own(Contents contents); // this program takes the clipboard

    std::int64_t m_changeCount = 1;
    Contents m_contents;
    bool m_failWrites = false;
    bool m_denied = false;
    int m_clears = 0;
    int m_writes = 0;
    int m_reads = 0;
    std::optional<std::string> m_writtenString;
    std::optional<Bytes> m_writtenPng;
};

} // namespace pocket::test
