/*
 * Stages copies on a fake clipboard and checks what the model makes of them: its entries, their
 * source and date, and the status line. A test sets up the harness, starts the model, switches
 * recording on, puts an application in front, copies, and then calls poll before looking at the
 * result. Every test except the one for denied access runs twice, with changes found by polling
 * and with changes reported by the backend, and expects the same outcome. Time comes from the
 * harness's clock, so dates and expiry are exact.
 */
#include "ModelHarness.h"

#include "core/PocketRules.h"

#include <functional>
#include <gtest/gtest.h>

namespace pocket::test {
namespace {

using Kind = PocketEntry::Kind;
constexpr const char* recordedOne = "已记录 · 1 条";

// Both ways a change reaches the model: polled, or reported by the backend as it happens.
constexpr bool bothPaths[] = {false, true};
const char* pathName(bool reporting) { return reporting ? "reported" : "polled"; }

// A harness whose model is already recording with a known application in front. The model is a
// member of the derived struct, so it is destroyed before the harness parts it works with.
struct Recording : ModelHarness {
    std::unique_ptr<PocketModel> model;
    explicit Recording(bool reporting = false) {
        // Chosen before start, so the model runs on the path under test from the beginning.
        pasteboard.reportChanges(reporting);
        model = start();
        // A started model is not recording; the first toggle switches it on.
        model->toggleRecording();
        workspace.bringToFront(std::string("编辑器"), std::string("org.example.Editor"));
    }
};

// One copy and its expected outcome. Where kind is empty, content is left empty too and must not
// be called, as an empty std::function throws. The status is compared in either case.
struct CaptureCase {
    const char* name;
    std::function<void(Recording&)> copy;
    std::optional<Kind> kind; // nothing: not recorded
    std::function<std::string()> content;
    std::string status;
};

// One byte per character, so the argument is the exact size that the text limit is measured
// against.
std::string text(std::size_t bytes) { return std::string(bytes, 'a'); }

TEST(ModelCapture, WhatACopyRecords) {
    // The status that recording itself sets. Expecting it after a copy means the copy was dropped
    // without a word, unlike an oversized one, which gets its own message.
    const std::string recording = "正在记录新的复制内容 · 仅保存在本机";
    const CaptureCase cases[] = {
        {"text at the limit", [](Recording& r) { r.pasteboard.copyText(text(1'048'576)); },
         Kind::text, [] { return text(1'048'576); }, recordedOne},
        {"text at the limit ending in an ill-formed byte, kept as it came",
         [](Recording& r) { r.pasteboard.copyText(text(1'048'575) + "\xff"); }, Kind::text,
         [] { return text(1'048'575) + "\xff"; }, recordedOne},
        {"leading byte order mark kept",
         [](Recording& r) { r.pasteboard.copyText("\xef\xbb\xbfhello"); }, Kind::text,
         [] { return std::string("\xef\xbb\xbfhello"); }, recordedOne},
        {"byte order mark alone is not blank",
         [](Recording& r) { r.pasteboard.copyText("\xef\xbb\xbf"); }, Kind::text,
         [] { return std::string("\xef\xbb\xbf"); }, recordedOne},
        {"text over the limit, image not tried",
         [](Recording& r) {
             // One byte over the accepted 1'048'576. The image alone would be recorded, so an
             // empty history shows that oversized text ends the attempt instead of falling through
             // to it.
             r.pasteboard.copy(
                 {text(1'048'577), FakeImageCodec::makePng(10, 10), std::nullopt, {}});
         },
         std::nullopt,
         {},
         "已跳过超过 1 MB 的文本"},
        {"text with an image records the text",
         [](Recording& r) {
             r.pasteboard.copy({"hello", FakeImageCodec::makePng(10, 10), std::nullopt, {}});
         },
         Kind::text, [] { return std::string("hello"); }, recordedOne},
        {"text kept with its blanks", [](Recording& r) { r.pasteboard.copyText("  padded\n"); },
         Kind::text, [] { return std::string("  padded\n"); }, recordedOne},
        {"blank text with an image records the image",
         [](Recording& r) {
             // Blank covers Unicode white space as well, here an ideographic space and a paragraph
             // separator, and such text gives way to the image.
             r.pasteboard.copy(
                 {" \n\t\u3000\u2029", FakeImageCodec::makePng(10, 10), std::nullopt, {}});
         },
         Kind::image, [] { return FakeImageCodec::makePng(10, 10).str(); }, recordedOne},
        {"blank text alone",
         [](Recording& r) { r.pasteboard.copyText(" \r\n "); },
         std::nullopt,
         {},
         recording},
        {"PNG 4096 x 4096",
         [](Recording& r) {
             // 4096 * 4096 = 16,777,216 pixels are still accepted.
             r.pasteboard.copyImage(ImageType::png, FakeImageCodec::makePng(4096, 4096));
         },
         Kind::image, [] { return FakeImageCodec::makePng(4096, 4096).str(); }, recordedOne},
        {"PNG 4097 x 4096 (pixels)",
         [](Recording& r) {
             // One column more makes 16,781,312 pixels, which is refused.
             r.pasteboard.copyImage(ImageType::png, FakeImageCodec::makePng(4097, 4096));
         },
         std::nullopt,
         {},
         "已跳过过大的图片"},
        {"PNG 8193 x 1 (side)",
         [](Recording& r) {
             // Only 8193 pixels in total, far below the pixel limit, so the length of the side
             // alone is what refuses it.
             r.pasteboard.copyImage(ImageType::png, FakeImageCodec::makePng(8193, 1));
         },
         std::nullopt,
         {},
         "已跳过过大的图片"},
        {"PNG 0 x 10",
         [](Recording& r) {
             // An image without area is dropped silently; it does not count as too large.
             r.pasteboard.copyImage(ImageType::png, FakeImageCodec::makePng(0, 10));
         },
         std::nullopt,
         {},
         recording},
        {"PNG over 8 MiB",
         [](Recording& r) {
             // The dimensions are harmless, so the size in bytes decides.
             r.pasteboard.copyImage(
                 ImageType::png, FakeImageCodec::makePng(10, 10, PocketRules::maximumImageBytes));
         },
         std::nullopt,
         {},
         "已跳过过大的图片"},
        {"unreadable PNG",
         [](Recording& r) {
             r.pasteboard.copyImage(ImageType::png, Bytes(std::string("not a png")));
         },
         std::nullopt,
         {},
         recording},
        {"refused PNG lets the TIFF be tried",
         [](Recording& r) {
             // The PNG fails on its side length and the TIFF is taken in its place, stored as a
             // PNG of 30 x 20. The status reports the recording and no longer the refused PNG.
             r.pasteboard.copy({std::nullopt,
                                FakeImageCodec::makePng(8193, 1),
                                FakeImageCodec::makeTiff(30, 20),
                                {}});
         },
         Kind::image, [] { return FakeImageCodec::makePng(30, 20).str(); }, recordedOne},
        {"TIFF converted to the codec's PNG",
         [](Recording& r) {
             // Fixes the codec's answer for this TIFF to a recognisable string, so the test can
             // see that the entry holds the codec's output and not the copied TIFF.
             r.images.convertTo(FakeImageCodec::makeTiff(5, 5),
                                Bytes(std::string("converted png")));
             r.pasteboard.copyImage(ImageType::tiff, FakeImageCodec::makeTiff(5, 5));
         },
         Kind::image, [] { return std::string("converted png"); }, recordedOne},
        {"TIFF whose conversion fails",
         [](Recording& r) {
             // A failed conversion is treated like an unreadable PNG: no entry, no message and no
             // error.
             r.images.failConversions(true);
             r.pasteboard.copyImage(ImageType::tiff, FakeImageCodec::makeTiff(5, 5));
         },
         std::nullopt,
         {},
         recording},
        {"TIFF whose PNG is over 8 MiB",
         [](Recording& r) {
             // The copied TIFF is small; the byte limit is applied again to the PNG it turns into.
             r.images.convertTo(FakeImageCodec::makeTiff(5, 5),
                                FakeImageCodec::makePng(5, 5, PocketRules::maximumImageBytes));
             r.pasteboard.copyImage(ImageType::tiff, FakeImageCodec::makeTiff(5, 5));
         },
         std::nullopt,
         {},
         "已跳过过大的图片"},
        {"excluded application",
         [](Recording& r) {
             // Replaces the editor that Recording put in front. No settings are stored in this
             // test, so the exclusion holds by default.
             r.workspace.bringToFront(std::string("Bitwarden"), std::string("Bitwarden"));
             r.pasteboard.copyText("secret");
         },
         std::nullopt,
         {},
         recording},
        {"excluded Linux application",
         [](Recording& r) {
             r.workspace.bringToFront(std::string("KeePassXC"),
                                      std::string("org.keepassxc.KeePassXC"));
             r.pasteboard.copyText("secret");
         },
         std::nullopt,
         {},
         recording},
        {"this program in front",
         [](Recording& r) {
             r.workspace.bringOwnToFront();
             r.pasteboard.copyText("own");
         },
         std::nullopt,
         {},
         recording},
    };
    for (const bool reporting : bothPaths)
        for (const CaptureCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << pathName(reporting));
            // A new harness for each case and path, so neither entries nor codec settings carry
            // over to the next.
            Recording r(reporting);
            c.copy(r);
            r.poll();
            // Nothing recorded must mean no entry at all; otherwise there is exactly one, and its
            // content is compared byte for byte.
            if (!c.kind) {
                EXPECT_TRUE(r.model->entries().empty());
            } else {
                ASSERT_EQ(r.model->entries().size(), 1u);
                const PocketEntry& e = r.model->entries()[0];
                EXPECT_EQ(e.kind, *c.kind);
                EXPECT_EQ(e.content.str(), c.content());
                EXPECT_EQ(e.source, "编辑器");
                EXPECT_FALSE(e.pinned);
                // The clock is not advanced after the copy, so the date can be compared exactly.
                EXPECT_EQ(e.date, r.clock.now());
            }
            EXPECT_EQ(r.model->status(), c.status);
            EXPECT_FALSE(r.model->error());
        }
}

TEST(ModelCapture, SensitiveTypesAreNeverRead) {
    for (const char* marker : {"org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType",
                               "org.nspasteboard.AutoGeneratedType", "com.agilebits.onepassword",
                               "x-kde-passwordManagerHint"})
        for (const bool reporting : bothPaths) {
            SCOPED_TRACE(testing::Message() << marker << ", " << pathName(reporting));
            Recording r(reporting);
            // The marker is offered beside ordinary text that would otherwise be recorded.
            r.pasteboard.copyText("hunter2", {marker});
            r.poll();
            EXPECT_TRUE(r.model->entries().empty());
            // Stronger than an empty history: the content was not even fetched, so the types alone
            // decided.
            EXPECT_EQ(r.pasteboard.contentReads(), 0);
        }
}

TEST(ModelCapture, SourceFallsBackToUnknownApplication) {
    for (const bool reporting : bothPaths) {
        SCOPED_TRACE(pathName(reporting));
        Recording r(reporting);
        r.workspace.noneInFront();
        r.pasteboard.copyText("one");
        r.poll();
        r.workspace.bringToFront(std::nullopt, std::string("org.example.Nameless"));
        r.pasteboard.copyText("two");
        r.poll();
        // Newest first: index 0 is "two" from the nameless application, index 1 is "one".
        ASSERT_EQ(r.model->entries().size(), 2u);
        EXPECT_EQ(r.model->entries()[0].source, "未知应用");
        EXPECT_EQ(r.model->entries()[1].source, "未知应用");
        // The ID is kept for the window to offer excluding the application; none is known for
        // the copy made with no window in front.
        EXPECT_EQ(r.model->entries()[0].sourceBundle, "org.example.Nameless");
        EXPECT_EQ(r.model->entries()[1].sourceBundle, "");
        // An ID that could not be an exclusion line (white space, too long) is not kept.
        for (const std::string& odd : {std::string("two words"), std::string(201, 'x')}) {
            r.workspace.bringToFront(std::string("Odd"), odd);
            // The texts must differ, "from two words" and "from xxxxxxxxx", or the second copy
            // would refresh the first entry instead of adding one.
            r.pasteboard.copyText("from " + odd.substr(0, 9));
            r.poll();
            EXPECT_EQ(r.model->entries()[0].source, "Odd");
            EXPECT_EQ(r.model->entries()[0].sourceBundle, "");
        }
    }
}

TEST(ModelCapture, RepeatedCopyRefreshesTheEntry) {
    for (const bool reporting : bothPaths) {
        SCOPED_TRACE(pathName(reporting));
        Recording r(reporting);
        r.pasteboard.copyText("same");
        r.poll();
        r.pasteboard.copyText("other");
        r.poll();
        // A copy, not a reference, because the next recorded change rearranges the entries.
        const PocketEntry first = r.model->entries()[1];
        ASSERT_EQ(first.content.str(), "same");

        // Moves the clock so that a date left at the first copy would differ from the expected
        // one.
        r.clock.advance(30);
        r.workspace.bringToFront(std::string("终端"), std::string("org.example.Terminal"));
        r.pasteboard.copyText("same");
        r.poll();
        ASSERT_EQ(r.model->entries().size(), 2u);
        const PocketEntry& refreshed = r.model->entries()[0];
        // The entry keeps its identity while source, application ID and date are taken from the
        // latest copy, and it moves to the front without raising the count.
        EXPECT_EQ(refreshed.id, first.id);
        EXPECT_EQ(refreshed.source, "终端");
        EXPECT_EQ(refreshed.sourceBundle, "org.example.Terminal");
        EXPECT_EQ(refreshed.date, r.clock.now());
        EXPECT_EQ(r.model->status(), "已记录 · 2 条");
    }
}

TEST(ModelCapture, PinnedEntriesFillingTheLimit) {
    for (const bool reporting : bothPaths) {
        SCOPED_TRACE(pathName(reporting));
        ModelHarness h;
        h.pasteboard.reportChanges(reporting);
        History pinned;
        // The second argument is an age in seconds, so the entries are 100 to 199 seconds old and
        // already in newest-first order.
        for (int i = 0; i < 100; ++i)
            pinned.push_back(h.entry("pinned " + std::to_string(i), 100.0 + i, true));
        h.storeHistory(pinned);
        // The limit of 100 equals the number of pinned entries, leaving no room and nothing that
        // may be dropped to make some.
        h.storeSettings(PocketPreferences{7, 100, {}});
        auto model = h.start();
        model->toggleRecording();
        ASSERT_EQ(model->entries().size(), 100u);

        h.pasteboard.copyText("new content");
        h.poll();
        EXPECT_EQ(model->status(), "历史容量已满，请减少收藏或清理历史。");
        // Neither content nor order may change when the copy is turned away.
        EXPECT_EQ(model->entries(), pinned);
        h.settleSaves();
        // Pending saves were settled first, so zero jobs means the refused copy did not cause the
        // unchanged history to be written.
        EXPECT_EQ(h.saveQueue.jobsRun(), 0);

        // Known content needs no new place, so it is accepted even at the limit: pinned[42] moves
        // to the front and the count stays at 100.
        h.pasteboard.copyText("pinned 42");
        h.poll();
        EXPECT_EQ(model->status(), "已记录 · 100 条");
        EXPECT_EQ(model->entries()[0].content.str(), "pinned 42");
        EXPECT_EQ(model->entries()[0].id, pinned[42].id);
    }
}

TEST(ModelCapture, CopiesWhileNotRecordingAreNeverRecorded) {
    for (const bool reporting : bothPaths) {
        SCOPED_TRACE(pathName(reporting));
        ModelHarness h;
        h.pasteboard.reportChanges(reporting);
        // Copied before the model exists, so it is the content found at start-up.
        h.pasteboard.copyText("on the clipboard at start");
        auto model = h.start();
        model->toggleRecording();
        h.poll();
        EXPECT_TRUE(model->entries().empty()); // the start-up contents are never captured

        model->toggleRecording(); // off
        h.pasteboard.copyText("while paused");
        h.poll();
        model->toggleRecording(); // on
        h.poll();
        EXPECT_TRUE(model->entries().empty());

        // Recording is still on for this copy, but it is switched off and on again before any
        // poll. Switching on takes the clipboard as it stands for already seen, so the copy is
        // lost on purpose.
        h.pasteboard.copyText("just before switching on");
        model->toggleRecording();
        model->toggleRecording();
        h.poll();
        EXPECT_TRUE(model->entries().empty());

        // Shows that the skipped changes did not leave recording stuck: the next copy is taken as
        // usual.
        h.pasteboard.copyText("recorded");
        h.poll();
        ASSERT_EQ(model->entries().size(), 1u);
        EXPECT_EQ(model->entries()[0].content.str(), "recorded");
    }
}

TEST(ModelCapture, DeniedAccessSwitchesRecordingOff) {
    Recording r;
    // Denied before the copy, so the model meets the refusal at its next poll and switches itself
    // off.
    r.pasteboard.denyAccess(true);
    r.pasteboard.copyText("unreadable");
    r.poll();
    EXPECT_FALSE(r.model->recording());
    EXPECT_EQ(r.model->status(), "已暂停：系统禁止读取剪贴板");
    // Recording stops before any attempt to fetch the content.
    EXPECT_EQ(r.pasteboard.contentReads(), 0);
    EXPECT_TRUE(r.model->entries().empty());
}

TEST(ModelCapture, RetentionPassEveryEightiethTick) {
    for (const bool reporting : bothPaths) {
        SCOPED_TRACE(pathName(reporting));
        ModelHarness h;
        h.pasteboard.reportChanges(reporting);
        // Expires 30 s after start; the pass at the 80th poll (60 s) removes it, recording or not.
        const PocketEntry ageing = h.entry("ageing", 7 * 86'400.0 - 30);
        // Far older than the seven days that remove the other entry, yet kept because it is
        // pinned.
        const PocketEntry pinned = h.entry("pinned", 30 * 86'400.0, true);
        h.storeHistory({pinned, ageing});
        auto model = h.start();
        ASSERT_EQ(model->entries().size(), 2u);

        // 79 polls make 59.25 seconds, so the ageing entry has been overdue for 29.25 seconds and
        // is still listed: expiry is acted on by the pass, not at the moment it falls due.
        for (int i = 1; i < 80; ++i) {
            h.clock.advance(0.75);
            h.poll();
        }
        EXPECT_EQ(model->entries().size(), 2u);
        h.clock.advance(0.75);
        h.poll();
        EXPECT_EQ(model->entries(), History{pinned});
        h.settleSaves();
        // The removal must reach the stored history too, which can be read only after the queued
        // save has run.
        EXPECT_EQ(h.storedHistory(), History{pinned});
    }
}

} // namespace
} // namespace pocket::test
