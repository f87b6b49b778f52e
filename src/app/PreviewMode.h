#pragma once

#include "core/Clock.h"
#include "core/PocketEntry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace pocket {

// The command-line preview: the window over two sample entries in a throw-away folder, and
// optionally a picture of it taken with the screen-capture tool.
struct PreviewMode {
    static constexpr const char* flag = "--snapshot";
    static constexpr const char* status = "界面示例 · 暂停记录";
    static constexpr const char* sampleSource = "界面示例";
    static constexpr const char* sampleText =
        "把重复的小事，交给轻巧的工具。\n\n支持搜索、收藏和复制并返回。";
    static constexpr const char* sampleAddress = "https://pocketwell.org/";

    struct Request {
        std::optional<std::string> snapshotPath; // the argument after the first flag
    };

    // Looks at every argument, the program path included; nothing when the flag is absent.
    static std::optional<Request> parse(const std::vector<std::string>& arguments);
    // "pocketwell-preview-" and a fresh upper-case UUID inside the temporary folder.
    static std::filesystem::path newFolder(const std::filesystem::path& temporaryFolder);
    // Entry 1 pinned and dated now, entry 2 ten minutes older.
    static History sampleEntries(Timestamp now);
    // The capture tool's command line, after the program itself. A path that begins with "-"
    // goes as "./-…", so that the tool cannot take it for an option.
    static std::vector<std::string> captureArguments(unsigned long long windowId,
                                                     const std::string& path);
    // Every pixel the same colour. False for a picture that could not be read: the tool may
    // write a format this program cannot decode, and then nothing can be judged.
    static bool isSingleColour(const QImage& picture);
};

} // namespace pocket
