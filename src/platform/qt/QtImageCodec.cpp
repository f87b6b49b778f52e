#include "platform/qt/QtImageCodec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace pocket {

namespace {

QByteArray view(const Bytes& bytes) {
    // No copy: the reader only reads, and the Bytes outlive it.
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

const char* formatOf(ImageType type) {
    return type == ImageType::png ? "png" : "tiff";
}

} // namespace

std::optional<ImageSize> QtImageCodec::probe(const Bytes& bytes, ImageType type) {
    if (bytes.empty())
        return std::nullopt;
    QByteArray data = view(bytes);
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer, formatOf(type));
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead())
        return std::nullopt;
    // size() reads the header only; read() is never called here.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return ImageSize{size.width(), size.height()};
}

std::optional<Bytes> QtImageCodec::tiffToPng(const Bytes& tiff) {
    if (tiff.empty())
        return std::nullopt;
    QByteArray data = view(tiff);
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer, "tiff");
    reader.setDecideFormatFromContent(false);
    QImage image;
    if (!reader.canRead() || !reader.read(&image) || image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer output(&png);
    if (!output.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&output, "png");
    if (!writer.write(image))
        return std::nullopt;
    output.close();
    return Bytes(png.constData(), static_cast<std::size_t>(png.size()));
}

} // namespace pocket
