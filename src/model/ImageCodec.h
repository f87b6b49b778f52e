#pragma once

#include "core/Bytes.h"
#include "model/Pasteboard.h"

#include <cstdint>
#include <optional>

namespace pocket {

struct ImageSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

class ImageCodec {
public:
    virtual ~ImageCodec() = default;
    // Pixel size of image 0 from the header alone (no pixel decoding); nothing when the
    // bytes are not a readable image of that type or carry no size.
    virtual std::optional<ImageSize> probe(const Bytes& bytes, ImageType type) = 0;
    // Decodes a TIFF and encodes image 0 as PNG; nothing when either step fails.
    virtual std::optional<Bytes> tiffToPng(const Bytes& tiff) = 0;
};

} // namespace pocket
