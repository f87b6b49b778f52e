#pragma once

// The full history the start-up benchmarks load: about 32 MiB of realistic content in the
// default limit of 300 entries.
#include "core/PocketEntry.h"
#include "core/PocketRules.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <string>

namespace pocket {

constexpr int imageCount = 30;
constexpr int textCount = 270; // with the images, the default limit of 300 entries

inline Bytes noisePng(int seed) {
    QImage image(200, 200, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate() | 0xff000000u);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(png.toStdString());
}

// About 32 MiB of realistic content: mixed Chinese and Latin text with line breaks, and noisy
// images that do not compress.
inline History fullHistory(double now) {
    static const char* const words[] = {"会议纪要",       "地址",   "invoice",
                                        "password reset", "链接",   "草稿",
                                        "meeting notes",  "订单号", "https://example.org/",
                                        "备忘",           "函数",   "return value;",
                                        "快递单号",       "summary"};
    History history;
    std::size_t imageBytes = 0;
    for (int i = 0; i < imageCount; ++i) {
        Bytes png = noisePng(i);
        imageBytes += png.size();
        history.emplace_back(PocketEntry::Kind::image, std::move(png), now - 60.0 * (i * 10 + 5),
                             "图片查看器", i % 9 == 0);
    }
    const std::size_t textBytes =
        (PocketRules::maximumBytes - imageBytes - 4096) / static_cast<std::size_t>(textCount);
    QRandomGenerator random(7);
    for (int i = 0; i < textCount; ++i) {
        std::string text = "第 " + std::to_string(i) + " 条\n";
        while (text.size() < textBytes - 32) {
            text += words[random.bounded(14)];
            text += random.bounded(12) == 0 ? "\n" : " ";
        }
        text.resize(textBytes - 32);
        history.emplace_back(PocketEntry::Kind::text, Bytes(decodeUtf8Lossy(text)), now - 60.0 * i,
                             i % 3 ? "Firefox" : "终端", i % 40 == 0);
    }
    return history;
}

} // namespace pocket
