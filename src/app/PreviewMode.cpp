#include "app/PreviewMode.h"

#include <algorithm>

namespace pocket {

std::optional<PreviewMode::Request> PreviewMode::parse(const std::vector<std::string>& arguments) {
    const auto found = std::find(arguments.begin(), arguments.end(), flag);
    if (found == arguments.end())
        return std::nullopt;
    Request request;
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
    return {"-silent", "-window", std::to_string(windowId), path};
}

} // namespace pocket
