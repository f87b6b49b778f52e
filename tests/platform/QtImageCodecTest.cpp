/*
 * These tests check an image codec that reports the pixel size of PNG and TIFF data and converts
 * TIFF to PNG. Valid input is made with Qt's own writers from a computed pattern, while a
 * hand-built PNG with a readable header and truncated pixel data shows that probing does not
 * decode. Wrong types, cut-off data and bad checksums must give an empty result. The program has
 * its own main, because it needs a Qt application object without a display.
 */
#include "platform/qt/QtImageCodec.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <zlib.h>

namespace pocket {
namespace {

// A missing format plugin is reported here as a failed expectation; the function still returns,
// with whatever was written.
Bytes encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format << " writer missing";
    return Bytes(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Every channel varies with the position, so swapped axes or channels show up in a comparison:
// pixel (1, 2) has red 40, green 120 and blue 60. The format carries no alpha.
QImage pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 40 % 256, y * 60 % 256, (x + y) * 20 % 256));
    return image;
}

// A PNG header (signature, IHDR) followed by the start of an IDAT chunk whose data is cut
// off: the pixels cannot be decoded, the header can be read.
Bytes headerOnlyPng(std::uint32_t width, std::uint32_t height) {
    // PNG stores its integers with the highest byte first: 5 becomes 00 00 00 05.
    auto be32 = [](std::string& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((v >> shift) & 0xff);
    };
    // The chunk's type is part of this string because the checksum covers type and data, but not
    // the length before them.
    std::string chunk = "IHDR";
    be32(chunk, width);
    be32(chunk, height);
    chunk += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    // The length counts the data alone: 4 bytes of width, 4 of height and the 5 bytes after them.
    be32(png, 13);
    png += chunk;
    be32(png, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
    // Announces 4096 bytes of pixel data, of which only 16 follow.
    be32(png, 4096);
    png += "IDAT";
    png += std::string(16, '\x55');
    return Bytes(png);
}

TEST(QtImageCodec, ProbesThePixelSizeOfEachType) {
    QtImageCodec codec;
    const QImage image = pattern(7, 3);
    struct Case {
        ImageType type;
        const char* format;
    };
    for (const Case c : {Case{ImageType::png, "png"}, Case{ImageType::tiff, "tiff"}}) {
        SCOPED_TRACE(c.format);
        const auto size = codec.probe(encode(image, c.format), c.type);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 7);
        EXPECT_EQ(size->height, 3);
    }
}

TEST(QtImageCodec, ProbeReadsTheHeaderOnly) {
    QtImageCodec codec;
    // Sizes beyond the capture limits are still reported, without decoding a pixel.
    const auto size = codec.probe(headerOnlyPng(8193, 40000), ImageType::png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 8193);
    EXPECT_EQ(size->height, 40000);
}

TEST(QtImageCodec, ProbeRefusesBytesThatAreNotOfTheType) {
    QtImageCodec codec;
    const Bytes png = encode(pattern(4, 4), "png");
    const Bytes tiff = encode(pattern(4, 4), "tiff");
    EXPECT_FALSE(codec.probe(png, ImageType::tiff));
    EXPECT_FALSE(codec.probe(tiff, ImageType::png));
    EXPECT_FALSE(codec.probe(Bytes(std::string("not an image at all")), ImageType::png));
    EXPECT_FALSE(codec.probe(Bytes(), ImageType::png));
    // Sixteen bytes are the signature (8), the chunk's length (4) and its type (4), so the data
    // ends just before the width.
    EXPECT_FALSE(codec.probe(Bytes(png.view().substr(0, 16)), ImageType::png));
    std::string badChecksum = headerOnlyPng(5, 5).str();
    // The width occupies bytes 16 to 19, highest first, so this flip turns 5 into 65541, still a
    // plausible size. Only the checksum gives it away.
    badChecksum[17] ^= 1; // width changed, checksum kept
    EXPECT_FALSE(codec.probe(Bytes(badChecksum), ImageType::png));
    EXPECT_FALSE(codec.probe(headerOnlyPng(0, 5), ImageType::png));
}

TEST(QtImageCodec, ConvertsTiffToAnEqualPng) {
    QtImageCodec codec;
    const QImage image = pattern(9, 5);
    const auto png = codec.tiffToPng(encode(image, "tiff"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->view().substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    const QImage decoded = QImage::fromData(reinterpret_cast<const uchar*>(png->data()),
                                            static_cast<int>(png->size()), "png");
    ASSERT_FALSE(decoded.isNull());
    // The decoder may choose another pixel format, and images of different formats can compare
    // unequal despite equal pixels.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32), image);
}

TEST(QtImageCodec, ConversionFailsOnBrokenTiff) {
    QtImageCodec codec;
    // Large enough that the first 12 bytes, the eight-byte TIFF header and four more, hold no
    // complete picture. The hand-written input below passes its length, 11, because a zero byte
    // inside it would otherwise end the string.
    const Bytes tiff = encode(pattern(64, 64), "tiff");
    EXPECT_FALSE(codec.tiffToPng(Bytes(std::string("II*\0garbage", 11))));
    EXPECT_FALSE(codec.tiffToPng(Bytes(tiff.view().substr(0, 12))));
    EXPECT_FALSE(codec.tiffToPng(encode(pattern(4, 4), "png")));
    EXPECT_FALSE(codec.tiffToPng(Bytes()));
}

} // namespace
} // namespace pocket

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is constructed, so this has to be
    // set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
