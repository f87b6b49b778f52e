#pragma once

#include "model/ImageCodec.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace pocket::test {

// Reads the pixel size from real PNG (IHDR) and TIFF (first IFD) headers, without decoding.
// A TIFF "converts" to the PNG the test registered for it, else to a header-only PNG of the
// same size, unless conversion is made to fail.
class FakeImageCodec : public ImageCodec {
public:
    // A structurally valid PNG: signature, IHDR (8-bit RGBA) and IEND, CRCs included; `padding`
    // zero bytes in an ancillary chunk make it as large as a test needs.
    static Bytes makePng(std::uint32_t width, std::uint32_t height, std::size_t padding = 0);
    // A little-endian baseline TIFF header with ImageWidth and ImageLength as LONG values.
    static Bytes makeTiff(std::uint32_t width, std::uint32_t height, std::size_t padding = 0);

    void convertTo(const Bytes& tiff, Bytes png) { m_conversions[tiff.str()] = std::move(png); }
    void failConversions(bool fail) { m_failConversions = fail; }
    int probeCount() const { return m_probes; }
    int conversionCount() const { return m_conversionsDone; }

    std::optional<ImageSize> probe(const Bytes& bytes, ImageType type) override;
    std::optional<Bytes> tiffToPng(const Bytes& tiff) override;

    static std::optional<ImageSize> pngSize(std::string_view bytes);
    static std::optional<ImageSize> tiffSize(std::string_view bytes);

private:
    std::map<std::string, Bytes> m_conversions;
    bool m_failConversions = false;
    int m_probes = 0;
    int m_conversionsDone = 0;
};

} // namespace pocket::test
