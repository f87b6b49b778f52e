#include "platform/linux/X11Pasteboard.h"
#include "platform/qt/QtImageCodec.h"

#include "DesktopFixture.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

using namespace std::chrono_literals;

namespace pocket {
namespace {

using test::binaryBytes;
using test::ChildProcess;
using test::clipboardOwnerPath;
using test::requireTools;
using test::runCommand;
using test::waitUntil;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

class X11PasteboardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(requireTools({"xclip"})); }

    QString writeFile(const QString& name, const std::string& bytes) {
        const QString path = m_folder.filePath(name);
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }

    // Starts the helper owner and waits until this program has seen the owner change.
    std::unique_ptr<ChildProcess> startOwner(const QStringList& arguments) {
        const auto before = m_pasteboard.changeCount();
        auto owner = std::make_unique<ChildProcess>(clipboardOwnerPath(), arguments);
        EXPECT_TRUE(owner->waitForLine("ready")) << "the clipboard owner did not start";
        EXPECT_TRUE(waitUntil([&] { return m_pasteboard.changeCount() > before; }))
            << "the owner change was not seen";
        // As capture does: the types of a change are judged before anything of it is read.
        m_pasteboard.types();
        return owner;
    }

    // xclip in the foreground (-quiet), so it is stopped by its own process id.
    std::unique_ptr<ChildProcess> startXclip(const QString& target, const QString& inputFile) {
        const auto before = m_pasteboard.changeCount();
        auto xclip = std::make_unique<ChildProcess>(
            "xclip", QStringList{"-quiet", "-selection", "clipboard", "-t", target, "-i"},
            inputFile, false);
        // The owner change of an earlier owner's exit may still be arriving: wait for xclip.
        EXPECT_TRUE(waitUntil([&] {
            return m_pasteboard.changeCount() > before &&
                   contains(m_pasteboard.types(), target.toStdString());
        })) << "xclip did not take the clipboard";
        return xclip;
    }

    std::string readWithXclip(const QString& target) {
        const auto result =
            runCommand("xclip", {"-selection", "clipboard", "-t", target, "-o"});
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0);
        return result.output;
    }

    QTemporaryDir m_folder;
    X11Pasteboard m_pasteboard;
};

TEST_F(X11PasteboardTest, ReadsTextFromWhicheverTextTargetTheOwnerOffers) {
    const std::string text = "复制 the line\twith tabs ";
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
        SCOPED_TRACE(target);
        auto owner = startOwner({"--target", QString(target) + "=" + QString::fromStdString(text)});
        const auto types = m_pasteboard.types();
        EXPECT_TRUE(contains(types, target));
        EXPECT_FALSE(contains(types, "TARGETS"));
        EXPECT_EQ(m_pasteboard.string(), text);
        EXPECT_EQ(m_pasteboard.data(ImageType::png), std::nullopt);
    }
    auto xclip = startXclip("UTF8_STRING", writeFile("text.txt", text));
    EXPECT_EQ(m_pasteboard.string(), text);
}

TEST_F(X11PasteboardTest, InvalidUtf8FromAnOwnerBecomesReplacementCharacters) {
    auto owner = startOwner({"--target-file", "UTF8_STRING=" + writeFile("bad", "a\xff" "b")});
    EXPECT_EQ(m_pasteboard.string(), "a\xef\xbf\xbd" "b");
}

TEST_F(X11PasteboardTest, ContentsAreReadOnlyForTheChangeWhoseTypesWereJudged) {
    auto first = startOwner({"--target", "UTF8_STRING=ordinary text"});
    ASSERT_EQ(m_pasteboard.string(), "ordinary text");
    // A password manager takes over between the type check and the read: its secret is not
    // read on the judgement made for the ordinary text.
    const auto before = m_pasteboard.changeCount();
    auto secret = std::make_unique<ChildProcess>(
        clipboardOwnerPath(), QStringList{"--target", "UTF8_STRING=hunter2", "--target",
                                          "x-kde-passwordManagerHint=secret"});
    ASSERT_TRUE(secret->waitForLine("ready"));
    ASSERT_TRUE(waitUntil([&] { return m_pasteboard.changeCount() > before; }));
    EXPECT_EQ(m_pasteboard.string(), std::nullopt);
    EXPECT_EQ(m_pasteboard.data(ImageType::png), std::nullopt);
    // Judged afresh, the change shows its marker, and then reads as usual.
    EXPECT_TRUE(contains(m_pasteboard.types(), "x-kde-passwordManagerHint"));
    EXPECT_EQ(m_pasteboard.string(), "hunter2");
}

TEST_F(X11PasteboardTest, PasswordManagerHintIsSeenAsAType) {
    auto owner = startOwner({"--target", "text/plain;charset=utf-8=hunter2", "--target",
                             "x-kde-passwordManagerHint=secret"});
    const auto types = m_pasteboard.types();
    EXPECT_TRUE(contains(types, "x-kde-passwordManagerHint"));
    EXPECT_TRUE(contains(types, "text/plain;charset=utf-8"));
}

TEST_F(X11PasteboardTest, ReadsImagesByTheirOwnTargetsOnly) {
    const std::string png = binaryBytes(4000);
    auto xclip = startXclip("image/png", writeFile("a.png", png));
    EXPECT_TRUE(contains(m_pasteboard.types(), "image/png"));
    ASSERT_TRUE(m_pasteboard.data(ImageType::png));
    EXPECT_EQ(m_pasteboard.data(ImageType::png)->str(), png);
    EXPECT_EQ(m_pasteboard.data(ImageType::tiff), std::nullopt);
    EXPECT_EQ(m_pasteboard.string(), std::nullopt);

    const std::string tiff = binaryBytes(3000);
    auto owner = startOwner({"--tiff", writeFile("a.tiff", tiff)});
    ASSERT_TRUE(m_pasteboard.data(ImageType::tiff));
    EXPECT_EQ(m_pasteboard.data(ImageType::tiff)->str(), tiff);
    EXPECT_EQ(m_pasteboard.data(ImageType::png), std::nullopt);
}

TEST_F(X11PasteboardTest, TiffFromAnOwnerConvertsToTheSamePicture) {
    QImage image(16, 9, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 16, y * 28, 200));
    QByteArray tiff;
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "tiff")) << "the Qt TIFF plugin is missing";
    auto owner = startOwner({"--tiff", writeFile("picture.tiff", tiff.toStdString())});
    ASSERT_TRUE(contains(m_pasteboard.types(), "image/tiff"));
    const auto bytes = m_pasteboard.data(ImageType::tiff);
    ASSERT_TRUE(bytes);
    QtImageCodec codec;
    const auto size = codec.probe(*bytes, ImageType::tiff);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 16);
    EXPECT_EQ(size->height, 9);
    const auto png = codec.tiffToPng(*bytes);
    ASSERT_TRUE(png);
    const QImage converted = QImage::fromData(reinterpret_cast<const uchar*>(png->data()),
                                              static_cast<int>(png->size()), "png");
    EXPECT_EQ(converted.convertToFormat(QImage::Format_RGB32), image);
}

TEST_F(X11PasteboardTest, ReceivesLargeContentIncrementally) {
    // 8 MiB, the largest image worth reading, in pieces of 64 KiB (ICCCM INCR).
    const std::string png = binaryBytes(8u << 20);
    auto owner = startOwner({"--chunk", "65536", "--png", writeFile("big.png", png)});
    const auto data = m_pasteboard.data(ImageType::png);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), png.size());
    EXPECT_TRUE(data->str() == png);
}

TEST_F(X11PasteboardTest, OwnerThatExitsLeavesAChangeWithNothingToRecord) {
    auto owner = startOwner({"--target", "UTF8_STRING=gone soon"});
    EXPECT_EQ(m_pasteboard.string(), "gone soon");
    const auto before = m_pasteboard.changeCount();
    owner->terminate();
    ASSERT_TRUE(waitUntil([&] { return m_pasteboard.changeCount() == before + 1; }));
    EXPECT_TRUE(m_pasteboard.types().empty());
    EXPECT_EQ(m_pasteboard.string(), std::nullopt);
    EXPECT_EQ(m_pasteboard.data(ImageType::png), std::nullopt);
}

TEST_F(X11PasteboardTest, OwnWriteCountsAtOnceAndOnlyOnce) {
    auto owner = startOwner({"--target", "UTF8_STRING=foreign"});
    const auto before = m_pasteboard.changeCount();
    ASSERT_TRUE(m_pasteboard.setString("我的 text"));
    EXPECT_EQ(m_pasteboard.changeCount(), before + 1);
    // Another client reads it: by the time this program has answered, the owner-change
    // event of its own write has been handled too.
    EXPECT_EQ(readWithXclip("UTF8_STRING"), "我的 text");
    EXPECT_EQ(readWithXclip("text/plain;charset=utf-8"), "我的 text");
    EXPECT_TRUE(owner->waitForExit()) << "the previous owner keeps the selection";
    EXPECT_EQ(m_pasteboard.changeCount(), before + 1);
    EXPECT_EQ(m_pasteboard.string(), "我的 text");
    EXPECT_EQ(m_pasteboard.data(ImageType::png), std::nullopt);

    // A foreign write after ours still counts.
    auto xclip = startXclip("UTF8_STRING", writeFile("next.txt", "next"));
    EXPECT_EQ(m_pasteboard.changeCount(), before + 2);
    EXPECT_EQ(m_pasteboard.string(), "next");
}

TEST_F(X11PasteboardTest, OwnWritesOfferExactlyOneRepresentation) {
    struct Case {
        const char* name;
        std::function<bool(X11Pasteboard&)> write;
        std::vector<std::string> offered;
        QString target;
        std::string bytes;
    };
    // Larger than one request: other clients receive it incrementally.
    const std::string png = binaryBytes(3u << 20);
    const Case cases[] = {
        {"text", [](X11Pasteboard& p) { return p.setString("ein Text"); },
         {"UTF8_STRING", "text/plain;charset=utf-8"}, "UTF8_STRING", "ein Text"},
        {"png", [&](X11Pasteboard& p) { return p.setPng(Bytes(png)); }, {"image/png"},
         "image/png", png},
        {"clear", [](X11Pasteboard& p) { p.clearContents(); return true; }, {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = m_pasteboard.changeCount();
        ASSERT_TRUE(c.write(m_pasteboard));
        EXPECT_EQ(m_pasteboard.changeCount(), before + 1);
        EXPECT_EQ(m_pasteboard.types(), c.offered);
        std::string targets = readWithXclip("TARGETS");
        for (const auto& name : {"UTF8_STRING", "image/png", "image/tiff", "text/plain\n"})
            EXPECT_EQ(targets.find(name) != std::string::npos,
                      std::find(c.offered.begin(), c.offered.end(), std::string(name)) !=
                          c.offered.end())
                << name << " in " << targets;
        if (!c.target.isEmpty()) {
            EXPECT_TRUE(readWithXclip(c.target) == c.bytes);
        }
    }
}

TEST_F(X11PasteboardTest, OwnerThatNeverAnswersIsBoundedAndForgottenAtTheNextChange) {
    auto owner = startOwner({"--hang"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(m_pasteboard.types().empty());
    EXPECT_EQ(m_pasteboard.string(), std::nullopt);
    EXPECT_EQ(m_pasteboard.data(ImageType::png), std::nullopt);
    EXPECT_EQ(m_pasteboard.data(ImageType::tiff), std::nullopt);
    // One wait for the first read; the silent owner is not asked again.
    EXPECT_LT(std::chrono::steady_clock::now() - start, X11Pasteboard::readTimeout + 1500ms);

    auto xclip = startXclip("UTF8_STRING", writeFile("after.txt", "after the hang"));
    EXPECT_EQ(m_pasteboard.string(), "after the hang");
}

TEST_F(X11PasteboardTest, IncrementalTransferThatStopsIsBoundedToo) {
    const std::string png = binaryBytes(100000);
    auto owner = startOwner({"--chunk", "10000", "--stall-after", "30000", "--png",
                             writeFile("stalls.png", png)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_pasteboard.data(ImageType::png), std::nullopt);
    EXPECT_EQ(m_pasteboard.data(ImageType::png), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, X11Pasteboard::readTimeout + 1500ms);

    const std::string next = binaryBytes(50000);
    auto complete = startOwner({"--chunk", "10000", "--png", writeFile("next.png", next)});
    const auto data = m_pasteboard.data(ImageType::png);
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->str() == next);
}

TEST(X11PasteboardWithoutDisplay, ReportsAlwaysDeniedAndNeverClaimsAWrite) {
    X11Pasteboard pasteboard(":65000");
    EXPECT_TRUE(pasteboard.accessAlwaysDenied());
    EXPECT_TRUE(pasteboard.types().empty());
    EXPECT_EQ(pasteboard.string(), std::nullopt);
    EXPECT_FALSE(pasteboard.setString("x"));
    EXPECT_FALSE(pasteboard.setPng(Bytes(std::string("png"))));
    EXPECT_EQ(pasteboard.changeCount(), 0);
}

TEST(X11PasteboardOnDisplay, CanWatchTheClipboard) {
    X11Pasteboard pasteboard;
    EXPECT_FALSE(pasteboard.accessAlwaysDenied());
}

} // namespace
} // namespace pocket
