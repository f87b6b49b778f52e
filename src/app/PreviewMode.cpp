/*
 * Recognises the preview request on the command line and supplies what the preview needs: a unique
 * folder path, sample history, capture-tool arguments and a check for blank pictures. The
 * functions share no state, and newFolder only composes a path without creating anything on disk.
 */
#include "app/PreviewMode.h"

#include <QImage>

#include <algorithm>

namespace pocket {

std::optional<PreviewMode::Request> PreviewMode::parse(const std::vector<std::string>& arguments) {
    const auto found = std::find(arguments.begin(), arguments.end(), flag);
    if (found == arguments.end())
        return std::nullopt;
    Request request;
    // The flag as the last argument still selects the preview, just without a picture. Whatever
    // follows it becomes the path, so "--snapshot --snapshot" gives the path "--snapshot".
    if (std::next(found) != arguments.end())
        request.snapshotPath = *std::next(found);
    return request;
}

std::filesystem::path PreviewMode::newFolder(const std::filesystem::path& temporaryFolder) {
    return temporaryFolder / ("pocketwell-preview-" + Uuid::random().toString());
}

History PreviewMode::sampleEntries(Timestamp now) {
    return {
        PocketEntry(PocketEntry::Kind::text, Bytes(std::string(sampleText)), now, sampleSource,
                    true),
        PocketEntry(PocketEntry::Kind::text, Bytes(std::string(sampleAddress)), now - 600,
                    sampleSource, false),
    };
}

std::vector<std::string> PreviewMode::captureArguments(unsigned long long windowId,
                                                       const std::string& path) {
    const std::string safePath = path.starts_with('-') ? "./" + path : path;
    return {"-silent", "-window", std::to_string(windowId), safePath};
}

bool PreviewMode::isSingleColour(const QImage& picture) {
    if (picture.isNull())
        return false;
    // A single 32-bit layout lets each scan line be read as QRgb values; alpha takes part in the
    // comparison too.
    const QImage pixels = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if (line[x] != first)
                return false;
    }
    return true;
}

} // namespace pocket
