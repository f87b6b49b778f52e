#include "platform/qt/QtImageCodec.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtGlobal>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace pocket {

namespace {

QByteArray view(const Bytes& bytes) {
    // No copy: the reader only reads, and the Bytes outlive it.
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// libtiff, loaded by Qt's TIFF plugin, prints its warnings and errors itself unless its
// handlers are replaced; a null handler silences it.
void silenceTiffLibrary() {
    static bool silenced = false;
    if (silenced)
        return;
    {
        // Loading the plugin loads libtiff.
        QByteArray empty;
        QBuffer buffer(&empty);
        buffer.open(QIODevice::ReadOnly);
        QImageReader(&buffer, "tiff").canRead();
    }
    void* library = dlopen("libtiff.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return;
    using Handler = void (*)(const char*, const char*, va_list);
    using SetHandler = Handler (*)(Handler);
    for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"})
        if (auto set = reinterpret_cast<SetHandler>(dlsym(library, name)))
            set(nullptr);
    dlclose(library);
    silenced = true;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG keeps the size in its first chunk, IHDR (ISO/IEC 15948 11.2.2). It is read here rather
// than through libpng, whose default error handler writes to standard error on bad input.
std::optional<ImageSize> pngHeaderSize(const Bytes& bytes) {
    static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    constexpr std::size_t headerEnd = 8 + 4 + 4 + 13 + 4;
    if (bytes.size() < headerEnd)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (std::memcmp(p, signature, 8) != 0 || bigEndian32(p + 8) != 13 ||
        std::memcmp(p + 12, "IHDR", 4) != 0 || crc32(p + 12, 17) != bigEndian32(p + 29))
        return std::nullopt;
    const std::uint32_t width = bigEndian32(p + 16);
    const std::uint32_t height = bigEndian32(p + 20);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return std::nullopt;
    return ImageSize{width, height};
}

void discardMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The image plugins warn on standard error about malformed input; clipboard images are
// outside input and nothing may be written there. Main thread only, like the codec.
class QuietImagePlugins {
public:
    QuietImagePlugins() : m_previous(qInstallMessageHandler(discardMessage)) {
        silenceTiffLibrary();
    }
    ~QuietImagePlugins() { qInstallMessageHandler(m_previous); }
    QuietImagePlugins(const QuietImagePlugins&) = delete;
    QuietImagePlugins& operator=(const QuietImagePlugins&) = delete;

private:
    QtMessageHandler m_previous;
};

// A TIFF reader over the caller's bytes, with the image libraries kept quiet meanwhile.
class TiffSource {
public:
    explicit TiffSource(const Bytes& bytes) : m_data(view(bytes)), m_buffer(&m_data) {
        m_buffer.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_buffer);
        m_reader.setFormat("tiff");
        m_reader.setDecideFormatFromContent(false);
    }
    // Nothing unless the bytes start like a TIFF the plugin can read.
    QImageReader* reader() { return !m_data.isEmpty() && m_reader.canRead() ? &m_reader : nullptr; }

private:
    QuietImagePlugins m_quiet;
    QByteArray m_data;
    QBuffer m_buffer;
    QImageReader m_reader;
};

} // namespace

std::optional<ImageSize> QtImageCodec::probe(const Bytes& bytes, ImageType type) {
    if (type == ImageType::png)
        return pngHeaderSize(bytes);
    TiffSource source(bytes);
    QImageReader* reader = source.reader();
    if (!reader)
        return std::nullopt;
    // size() reads the header only; read() is never called here.
    const QSize size = reader->size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return ImageSize{size.width(), size.height()};
}

std::optional<Bytes> QtImageCodec::tiffToPng(const Bytes& tiff) {
    TiffSource source(tiff);
    QImageReader* reader = source.reader();
    QImage image;
    if (!reader || !reader->read(&image) || image.isNull())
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
