/*
 * Exercises what a user does with a stored history: pinning, removing, clearing and copying back,
 * plus the notices observers get. The fixture saves three entries first and then starts the model,
 * so they come in through normal loading. The model is started with its timer skipped, so a test
 * that needs a tick calls it directly. Changes reach the disk when settleSaves() lets the delayed
 * save fall due and runs the queue, and writes are counted by file renames.
 */
#include "ModelHarness.h"
#include "config/PocketConfig.h"

#include <gtest/gtest.h>

namespace pocket::test {
namespace {

// In seconds, the unit in which entry() subtracts an age from the clock.
constexpr double day = 86'400.0;

struct Loaded : ModelHarness {
    // These copies are separate objects from the entries the model loads, yet the tests pass them
    // in to name the loaded ones.
    PocketEntry recent = entry("recent", 10);
    PocketEntry older = entry("older", 20);
    // Past its retention at eight days, and still there after loading because it is pinned.
    PocketEntry pinnedExpired = entry("pinned long ago", 8 * day, true);
    std::unique_ptr<PocketModel> model;
    Loaded() {
        // Must come before start(), which loads the stored history.
        storeHistory({pinnedExpired, recent, older});
        model = start(true);
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& e : model->entries())
            out.push_back(e.text());
        return out;
    }
};

using Texts = std::vector<std::string>;

TEST(ModelEntries, TogglePinMovesAndExpires) {
    Loaded l;
    // Pinning lifts the entry from last place to first, ahead of the newer but unpinned "recent".
    l.model->togglePin(l.older);
    EXPECT_EQ(l.texts(), (Texts{"older", "pinned long ago", "recent"}));

    l.model->togglePin(l.pinnedExpired); // unpinned past its retention: gone at once
    EXPECT_EQ(l.texts(), (Texts{"older", "recent"}));
    // Both toggles fall within one save delay, so they end in a single write.
    l.settleSaves();
    EXPECT_EQ(l.storedHistory(), l.model->entries());
    EXPECT_EQ(l.fileWrites(), 1);

    l.model->togglePin(l.pinnedExpired); // no longer there: nothing, not even a save
    l.settleSaves();
    EXPECT_EQ(l.fileWrites(), 1);
    EXPECT_FALSE(l.model->error());
}

TEST(ModelEntries, RemoveClearsOnlyItsOwnSelection) {
    Loaded l;
    l.model->setSelectedID(l.recent.id);
    l.model->remove(l.older);
    EXPECT_EQ(l.model->selectedID(), l.recent.id);
    EXPECT_EQ(l.texts(), (Texts{"pinned long ago", "recent"}));

    // The argument refers into the list being changed, so remove() must not rely on it once the
    // element is erased. This entry is also the selected one, so now the selection goes too.
    l.model->remove(l.model->entries()[1]); // an element of the list itself
    EXPECT_FALSE(l.model->selectedID());
    EXPECT_EQ(l.texts(), Texts{"pinned long ago"});

    // Writes out the earlier removals first, so the count below isolates the save of the last
    // call.
    l.settleSaves();
    const int writes = l.fileWrites();
    l.model->remove(l.older); // nothing to remove: still saves
    l.settleSaves();
    EXPECT_EQ(l.fileWrites(), writes + 1);
}

TEST(ModelEntries, ClearHistoryOnlyOnTheSecondButton) {
    // Answers are button positions counted from 0: 0 is 取消, 1 is 清空, and -1 matches no button and
    // must also leave everything alone.
    for (int answer : {0, -1, 1}) {
        SCOPED_TRACE(answer);
        Loaded l;
        l.model->setSelectedID(l.recent.id);
        l.confirmation.answerWith(answer);
        l.model->clearHistory();
        EXPECT_EQ(l.confirmation.askCount(), 1);
        EXPECT_EQ(l.confirmation.lastMessage(), "清空所有历史和收藏？");
        EXPECT_EQ(l.confirmation.lastInformative(),
                  "此操作删除本工具保存的记录，不会清空系统当前剪贴板。");
        EXPECT_EQ(l.confirmation.lastButtons(), (Texts{"取消", "清空"}));
        // Run for refusals as well, so that zero writes proves no save was even scheduled.
        l.settleSaves();
        if (answer == 1) {
            EXPECT_TRUE(l.model->entries().empty());
            EXPECT_FALSE(l.model->selectedID());
            EXPECT_EQ(l.model->status(), "历史已清空");
            EXPECT_TRUE(l.storedHistory().empty());
        } else {
            EXPECT_EQ(l.model->entries().size(), 3u);
            EXPECT_EQ(l.model->selectedID(), l.recent.id);
            EXPECT_EQ(l.fileWrites(), 0);
        }
        EXPECT_EQ(l.pasteboard.clearCount(), 0);
    }
}

TEST(ModelCopyBack, TextAndImageAreWrittenOnceAndNotCapturedAgain) {
    Loaded l;
    // Recording has to be on, or the tick at the end would capture nothing for a trivial reason.
    l.model->toggleRecording();
    // 0xff never occurs in valid UTF-8. The literal is split because b is a hex digit and would
    // otherwise be read as part of the escape.
    const PocketEntry invalid(PocketEntry::Kind::text,
                              Bytes(std::string("a\xff"
                                                "b")),
                              l.clock.now() - 5, "编辑器");
    const PocketEntry marked(PocketEntry::Kind::text, Bytes(std::string("\xef\xbb\xbfhello")),
                             l.clock.now() - 6, "编辑器");
    const PocketEntry image(PocketEntry::Kind::image, FakeImageCodec::makePng(2, 2),
                            l.clock.now() - 30, "看图");
    // "marked" is left out of the list on purpose or not at no cost: copy() writes the content of
    // its argument.
    l.model->setEntries({invalid, l.recent, image});

    l.model->copy(image, false);
    EXPECT_EQ(l.pasteboard.writtenPng(), image.content);
    EXPECT_FALSE(l.pasteboard.writtenString());
    EXPECT_EQ(l.pasteboard.contents().types, Texts{FakePasteboard::pngType});

    // Text goes back as the bytes that were copied: nothing repaired, a byte order mark kept.
    l.model->copy(invalid, false);
    EXPECT_EQ(l.pasteboard.writtenString(), "a\xff"
                                            "b");
    EXPECT_FALSE(l.pasteboard.writtenPng());
    l.model->copy(marked, false);
    EXPECT_EQ(l.pasteboard.writtenString(), "\xef\xbb\xbfhello");
    // One clear for each of the three copies so far.
    EXPECT_EQ(l.pasteboard.clearCount(), 3);
    EXPECT_EQ(l.model->status(), "已复制，按 Ctrl+V 粘贴");

    l.model->copy(l.recent, false);
    const History before = l.model->entries();
    // The model's own write has changed the pasteboard, so the tick must recognise it and not
    // record it as a new copy.
    l.model->tick();
    EXPECT_EQ(l.model->entries(), before); // not captured, not moved to the top
    EXPECT_EQ(l.workspace.hideCount(), 0);
}

TEST(ModelCopyBack, FailedWriteReportsAndStays) {
    Loaded l;
    // Gives the model somewhere to return to, so the empty workspace log shows that the failure
    // stopped the return.
    l.model->setPreviousApplication(
        l.workspace.bringToFront(std::string("编辑器"), std::string("org.example.Editor")));
    l.pasteboard.failWrites(true);
    l.model->copy(l.recent, true);
    EXPECT_EQ(l.model->error(), "无法写入系统剪贴板。");
    EXPECT_EQ(l.model->status(), "当前已暂停，开启后记录新复制的内容。");
    // The clear came before the failed write, so the pasteboard ends up without text.
    EXPECT_EQ(l.pasteboard.clearCount(), 1);
    EXPECT_FALSE(l.pasteboard.contents().text);
    EXPECT_TRUE(l.workspace.log().empty());
}

TEST(ModelCopyBack, ReturnsOnlyToAnotherApplication) {
    struct Case {
        const char* name;
        // std::nullopt empties the outer level, while an empty std::optional<std::string> fills it
        // with an application that has no identifier.
        std::optional<std::optional<std::string>> previousBundle; // outer nothing: none known
        std::optional<std::string> ownBundle;
        // True when the two identifiers differ. One missing identifier differs from a present one,
        // but two missing ones count as equal, so the last case stays put.
        bool returns;
    } cases[] = {
        {"another application", std::optional<std::string>("org.example.Editor"),
         config::appIdentifier, true},
        {"none known", std::nullopt, config::appIdentifier, false},
        {"this application", std::optional<std::string>(config::appIdentifier),
         config::appIdentifier, false},
        {"one without an identifier", std::optional<std::string>(), config::appIdentifier, true},
        {"both without an identifier", std::optional<std::string>(), std::nullopt, false},
    };
    for (const Case& c : cases) {
        for (bool returnAsked : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << (returnAsked ? ", return" : ", copy only"));
            Loaded l;
            l.workspace.setOwnBundleIdentifier(c.ownBundle);
            std::optional<RunningApplication> previous;
            if (c.previousBundle)
                previous = l.workspace.bringToFront(std::string("其他"), *c.previousBundle);
            // Leaves no application in front, so a return can rest only on the remembered one.
            l.workspace.noneInFront();
            l.model->setPreviousApplication(previous);
            l.model->copy(l.recent, returnAsked);
            EXPECT_EQ(l.model->status(), "已复制，按 Ctrl+V 粘贴");
            // The order matters: the model hides itself first and then activates the remembered
            // application by its handle.
            if (c.returns && returnAsked)
                EXPECT_EQ(l.workspace.log(),
                          (Texts{"hide", "activate:" + std::to_string(previous->handle)}));
            else
                EXPECT_TRUE(l.workspace.log().empty());
            EXPECT_EQ(l.model->previousApplication(), previous);
        }
    }
}

TEST(ModelObservation, ObserversHearBeforeEveryPublishedChange) {
    Loaded l;
    std::vector<std::string> statusSeen;
    std::vector<bool> recordingSeen;
    // The callback reads the model while a change is being announced, so it records the values
    // from before the assignment.
    const int token = l.model->subscribe([&] {
        statusSeen.push_back(l.model->status());
        recordingSeen.push_back(l.model->recording());
    });
    l.model->toggleRecording(); // assigns recording, then status
    // Two assignments give two calls: the first sees recording still off, the second sees it on
    // but the old status text.
    ASSERT_EQ(statusSeen.size(), 2u);
    EXPECT_EQ(statusSeen[0], "当前已暂停，开启后记录新复制的内容。");
    EXPECT_FALSE(recordingSeen[0]);
    EXPECT_TRUE(recordingSeen[1]);
    EXPECT_EQ(statusSeen[1], "当前已暂停，开启后记录新复制的内容。");

    l.model->setQuery("x");
    EXPECT_EQ(statusSeen.size(), 3u);
    // After this the query change to "y" must not add a fourth record.
    l.model->unsubscribe(token);
    l.model->setQuery("y");
    EXPECT_EQ(statusSeen.size(), 3u);
}

} // namespace
} // namespace pocket::test
