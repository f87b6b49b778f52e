#pragma once

#include "model/ImageCodec.h"

namespace pocket {

// Image headers and TIFF-to-PNG conversion through Qt's image plugins (TIFF needs the
// qt6-image-formats-plugins package at run time).
class QtImageCodec final : public ImageCodec {
public:
    std::optional<ImageSize> probe(const Bytes& bytes, ImageType type) override;
    std::optional<Bytes> tiffToPng(const Bytes& tiff) override;
};

} // namespace pocket
