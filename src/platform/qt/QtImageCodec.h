#pragma once

#include "model/ImageCodec.h"

namespace pocket {

// Image headers and TIFF-to-PNG conversion. PNG sizes come from the IHDR chunk; TIFF goes
// through Qt's image plugins (the qt6-image-formats-plugins package at run time). Nothing is
// written to the standard streams, whatever the input. Main thread only.
class QtImageCodec final : public ImageCodec {
public:
    std::optional<ImageSize> probe(const Bytes& bytes, ImageType type) override;
    std::optional<Bytes> tiffToPng(const Bytes& tiff) override;
};

} // namespace pocket
