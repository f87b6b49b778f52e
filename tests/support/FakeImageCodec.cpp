/*
 * Builds tiny PNG and TIFF byte strings that carry a size but no pixels, and reads sizes back from
 * such headers. The make functions assemble the bytes and the size functions parse them at fixed
 * offsets or through the TIFF directory. probe() picks the parser by type, while tiffToPng()
 * answers with a forced failure, a prepared result or a new PNG of the same size. Both count their
 * calls.
 */
#include "FakeImageCodec.h"

#include <array>

namespace pocket::test {

namespace {

constexpr std::string_view pngSignature{"\x89PNG\r\n\x1a\n", 8};

// The table-driven CRC-32 that PNG uses, with the table built on the first call.
std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putBE32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Writes the low bytes first: the value 256 in two bytes becomes 00 01.
void putLE(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length counts the data alone, while the checksum covers type and data. An empty IEND gives
// length 0 and checksum AE 42 60 82.
void chunk(std::string& out, std::string_view type, std::string_view data) {
    putBE32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body.append(data);
    out.append(body);
    putBE32(out, crc32(body));
}

// The caller must have checked that at + bytes lies inside the view. For little endian it reads
// from the last byte back, so 00 01 gives 256.
std::uint32_t readUnsigned(std::string_view b, std::size_t at, int bytes, bool little) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned char>(b[at + (little ? bytes - 1 - i : i)]);
        v = (v << 8) | byte;
    }
    return v;
}

} // namespace

// Without padding the result is 45 bytes: 8 of signature, 25 of IHDR and 12 of IEND. Padding of n
// adds a chunk of n + 12.
Bytes FakeImageCodec::makePng(std::uint32_t width, std::uint32_t height, std::size_t padding) {
    std::string out(pngSignature);
    std::string ihdr;
    putBE32(ihdr, width);
    putBE32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5); // depth 8, RGBA, deflate, no filter/interlace
    chunk(out, "IHDR", ihdr);
    // The lower-case first letter marks the chunk as ancillary, which PNG readers may skip.
    if (padding > 0)
        chunk(out, "zzPd", std::string(padding, '\0'));
    chunk(out, "IEND", {});
    return Bytes(std::move(out));
}

Bytes FakeImageCodec::makeTiff(std::uint32_t width, std::uint32_t height, std::size_t padding) {
    std::string out("II*\0", 4);
    putLE(out, 8, 4); // first IFD right after the header
    putLE(out, 2, 2);
    // Each entry takes 12 bytes (tag, type, count, value), so the file is 38 bytes before padding:
    // 8 + 2 + 24 + 4.
    for (auto [tag, value] : {std::pair{256u, width}, std::pair{257u, height}}) {
        putLE(out, tag, 2);
        putLE(out, 4, 2); // LONG
        putLE(out, 1, 4);
        putLE(out, value, 4);
    }
    putLE(out, 0, 4); // no next IFD
    out.append(padding, '\0');
    return Bytes(std::move(out));
}

std::optional<ImageSize> FakeImageCodec::pngSize(std::string_view b) {
    // 33 bytes are the signature plus a whole IHDR chunk (8 + 4 + 4 + 13 + 4), so the reads at 16
    // and 20 stay inside. The checksum is not compared.
    if (b.size() < 33 || b.substr(0, 8) != pngSignature || b.substr(12, 4) != "IHDR" ||
        readUnsigned(b, 8, 4, false) != 13)
        return std::nullopt;
    return ImageSize{readUnsigned(b, 16, 4, false), readUnsigned(b, 20, 4, false)};
}

std::optional<ImageSize> FakeImageCodec::tiffSize(std::string_view b) {
    if (b.size() < 8)
        return std::nullopt;
    bool little;
    if (b.substr(0, 4) == std::string_view("II*\0", 4))
        little = true;
    else if (b.substr(0, 4) == std::string_view("MM\0*", 4))
        little = false;
    else
        return std::nullopt;
    const std::size_t ifd = readUnsigned(b, 4, 4, little);
    if (ifd + 2 > b.size())
        return std::nullopt;
    const std::size_t count = readUnsigned(b, ifd, 2, little);
    std::optional<std::int64_t> width, height;
    for (std::size_t i = 0; i < count; ++i) {
        // With the directory at 8, the entries start at 10 and 22. One that would run past the end
        // rejects the whole file.
        const std::size_t at = ifd + 2 + 12 * i;
        if (at + 12 > b.size())
            return std::nullopt;
        const auto tag = readUnsigned(b, at, 2, little);
        const auto type = readUnsigned(b, at + 2, 2, little);
        if (type != 3 && type != 4)
            continue;
        // A SHORT fills the first two bytes of the value field in either byte order. Big-endian
        // 640 is stored as 02 80 00 00, which read as four bytes would be far too large.
        const auto value =
            type == 3 ? readUnsigned(b, at + 8, 2, little) : readUnsigned(b, at + 8, 4, little);
        if (tag == 256)
            width = value;
        else if (tag == 257)
            height = value;
    }
    if (!width || !height)
        return std::nullopt;
    return ImageSize{*width, *height};
}

std::optional<ImageSize> FakeImageCodec::probe(const Bytes& bytes, ImageType type) {
    // Counted before parsing, so a failed probe counts too.
    ++m_probes;
    return type == ImageType::png ? pngSize(bytes.view()) : tiffSize(bytes.view());
}

std::optional<Bytes> FakeImageCodec::tiffToPng(const Bytes& tiff) {
    ++m_conversionsDone;
    // The forced failure wins over a prepared result, and the call has been counted by then.
    if (m_failConversions)
        return std::nullopt;
    // Prepared results are found by the exact TIFF bytes, which need not parse as a TIFF.
    if (auto it = m_conversions.find(tiff.str()); it != m_conversions.end())
        return it->second;
    const auto size = tiffSize(tiff.view());
    if (!size)
        return std::nullopt;
    // Padding is not carried over, so this PNG is 45 bytes however large the TIFF was.
    return makePng(static_cast<std::uint32_t>(size->width),
                   static_cast<std::uint32_t>(size->height));
}

} // namespace pocket::test
