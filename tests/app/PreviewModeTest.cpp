/*
 * Checks the functions behind the --snapshot preview: reading the flag from the arguments, naming
 * the preview folder, building the sample history, composing the capture tool's arguments and
 * recognising a picture of one colour. The tests need no window or event loop; they just compare
 * returned values.
 */
#include "app/PreviewMode.h"

#include <QImage>

#include <gtest/gtest.h>

namespace pocket {
namespace {

// Only the exact word counts as the flag; the forms with one dash or an equals sign leave the
// preview off. The first match decides, and the argument after it is the path, even a second
// --snapshot.
TEST(PreviewModeTest, FindsTheFlagAnywhereAndTakesTheArgumentAfterTheFirst) {
    struct Case {
        std::vector<std::string> arguments;
        bool preview;
        std::optional<std::string> path;
    } cases[] = {
        {{"pocketwell"}, false, std::nullopt},
        {{"pocketwell", "--snapshot=out.png"}, false, std::nullopt},
        {{"pocketwell", "-snapshot", "out.png"}, false, std::nullopt},
        {{"pocketwell", "--snapshot"}, true, std::nullopt},
        {{"pocketwell", "--snapshot", "out.png"}, true, "out.png"},
        {{"pocketwell", "x", "--snapshot", "a b.png", "c"}, true, "a b.png"},
        {{"pocketwell", "--snapshot", "--snapshot"}, true, "--snapshot"},
        {{"--snapshot", "first"}, true, "first"}, // the program path counts too
        {{"pocketwell", "--snapshot", ""}, true, ""},
    };
    for (const auto& c : cases) {
        const auto request = PreviewMode::parse(c.arguments);
        SCOPED_TRACE(c.arguments.back());
        ASSERT_EQ(request.has_value(), c.preview);
        if (request) {
            EXPECT_EQ(request->snapshotPath, c.path);
        }
    }
}

TEST(PreviewModeTest, FolderIsNamedWithAFreshUpperCaseUuid) {
    const auto a = PreviewMode::newFolder("/tmp");
    const auto b = PreviewMode::newFolder("/tmp");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), std::filesystem::path("/tmp"));
    const std::string name = a.filename().string();
    const std::string prefix = "pocketwell-preview-";
    ASSERT_EQ(name.substr(0, prefix.size()), prefix);
    const std::string uuid = name.substr(prefix.size());
    // A UUID in text form is 32 hexadecimal digits and 4 hyphens.
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_TRUE(Uuid::parse(uuid).has_value());
    for (char c : uuid)
        EXPECT_FALSE(c >= 'a' && c <= 'f') << uuid;
}

TEST(PreviewModeTest, SampleEntriesArePinnedTextFirstThenTheAddressTenMinutesOlder) {
    const History entries = PreviewMode::sampleEntries(1000.0);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, PocketEntry::Kind::text);
    EXPECT_EQ(entries[0].content.str(),
              "把重复的小事，交给轻巧的工具。\n\n支持搜索、收藏和复制并返回。");
    EXPECT_TRUE(entries[0].pinned);
    EXPECT_EQ(entries[0].date, 1000.0);
    EXPECT_EQ(entries[0].source, "界面示例");
    EXPECT_EQ(entries[1].kind, PocketEntry::Kind::text);
    EXPECT_EQ(entries[1].content.str(), "https://pocketwell.org/");
    EXPECT_FALSE(entries[1].pinned);
    // Ten minutes are 600 seconds, so 1000 - 600 = 400.
    EXPECT_EQ(entries[1].date, 400.0);
    EXPECT_EQ(entries[1].source, "界面示例");
    EXPECT_NE(entries[0].id, entries[1].id);
}

// The window's number is hexadecimal 3a00007, which is 60817415 in decimal. A path that begins
// with a dash gets ./ in front so the tool reads it as a file; a dash further in, as in
// /tmp/-shot.png, needs nothing.
TEST(PreviewModeTest, CaptureCommandNamesTheWindowInDecimalAndNeverPassesAnOption) {
    const struct {
        const char* path;
        const char* passed;
    } cases[] = {
        {"out dir/shot.png", "out dir/shot.png"},
        {"/tmp/-shot.png", "/tmp/-shot.png"},
        {"--snapshot", "./--snapshot"},
        {"-shot.png", "./-shot.png"},
        {"-", "./-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewMode::captureArguments(0x3a00007, c.path),
                  (std::vector<std::string>{"-silent", "-window", "60817415", c.passed}));
}

TEST(PreviewModeTest, APictureOfOneColourIsNotAPictureOfTheWindow) {
    QImage black(980, 680, QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_TRUE(PreviewMode::isSingleColour(black));
    QImage dotted = black;
    // The very last pixel differs by the smallest step in blue, so the check has to cover the
    // whole picture and allow no tolerance.
    dotted.setPixel(979, 679, qRgb(0, 0, 1));
    EXPECT_FALSE(PreviewMode::isSingleColour(dotted));
    EXPECT_FALSE(PreviewMode::isSingleColour(QImage())); // unreadable: nothing to judge
}

} // namespace
} // namespace pocket
