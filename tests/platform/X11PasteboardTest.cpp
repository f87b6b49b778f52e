/*
 * Runs the X11 pasteboard against real clipboard owners, which are xclip or a helper process whose
 * arguments choose what it offers and how it misbehaves. A test notes how many records the
 * listener holds, starts an owner, waits for a record past that index and compares it with what
 * was offered; the helper's request log shows what was asked of the owner. Writes go the other way
 * and are read back with xclip. Waiting through waitUntil matters, because changes arrive while it
 * runs.
 */
#include "platform/linux/X11Pasteboard.h"
#include "platform/qt/QtImageCodec.h"

#include "core/PocketRules.h"

#include "DesktopFixture.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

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

// The highest resident size of this process since the last reset, in KiB (Linux VmHWM).
long peakResidentKiB() {
    // The kernel writes a line such as "VmHWM:    5120 kB"; the prefix is six characters long, and
    // stol skips the blanks and stops at the unit, giving 5120. Without such a line the result is
    // -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
// Writing 5 makes Linux lower the recorded peak to the current resident size. Without it a high
// peak from earlier work would hide the growth being measured.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The model's side as a test plays it: it records every record and plans as capture does
// (nothing for marker types), fetching every representation otherwise.
struct RecordingListener : ClipboardListener {
    // Text stands first, so an oversized text can be seen to end the capture before any image is
    // requested.
    std::vector<Representation> plan{Representation::text, Representation::png,
                                     Representation::tiff};
    // Only ever appended to, so a size noted earlier is the index of the next record to come.
    std::vector<ClipboardChange> records;
    // Counted before the skip rule is applied, so it also tells that an owner's type list has been
    // read, whatever the plan.
    int planCalls = 0;
    std::optional<RunningApplication> sourceAtChange() override {
        return RunningApplication{7, std::string("测试"), std::string("org.example.Test")};
    }
    std::vector<Representation> fetchPlan(const std::vector<std::string>& types,
                                          const std::optional<RunningApplication>&) override {
        ++planCalls;
        // An empty plan means no content is fetched; the change is still recorded, with its types
        // alone.
        if (PocketRules::shouldSkip(types, "", {}))
            return {};
        return plan;
    }
    void changed(ClipboardChange change) override { records.push_back(std::move(change)); }
};

// Each test gets a fresh pasteboard and listener, watched from SetUp to TearDown, so record
// indexes start from nothing every time.
class X11PasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(requireTools({"xclip"}));
        // Without change reports no record would come, and each wait would run to its timeout.
        ASSERT_TRUE(m_pasteboard.reportsChanges());
        m_pasteboard.watch(m_listener);
    }
    // The listener is declared after the pasteboard and so destroyed before it; unwatching here
    // keeps the pasteboard from holding a listener that is gone.
    void TearDown() override { m_pasteboard.unwatch(); }

    QString writeFile(const QString& name, const std::string& bytes) {
        const QString path = m_folder.filePath(name);
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before a child process opens the path. A second call with the same name replaces the
        // file.
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }
    // One entry for each line of the helper's log, in the order written; a log that does not exist
    // gives an empty list.
    std::vector<std::string> requestsIn(const QString& log) {
        std::ifstream in(log.toStdString());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Waits for the record of the next change (at most `timeout`); with `offered`, the next
    // change that has an owner (the exit of an earlier owner can still be arriving).
    std::optional<ClipboardChange> nextRecord(std::size_t before, bool offered = false,
                                              std::chrono::milliseconds timeout = 5s) {
        // Rescans from the noted index each time. The pointer is good only until the next record
        // is appended, as the vector may then move.
        auto found = [&]() -> const ClipboardChange* {
            for (std::size_t i = before; i < m_listener.records.size(); ++i) {
                const ClipboardChange& r = m_listener.records[i];
                // A change whose type list could not be read has no types either, yet it does have
                // an owner, so it counts as offered.
                if (!offered || !r.types.empty() || r.typesUnreadable)
                    return &r;
            }
            return nullptr;
        };
        if (!waitUntil([&] { return found() != nullptr; }, timeout))
            return std::nullopt;
        // Returned as a copy, which stays valid while further records arrive.
        return *found();
    }

    // Starts the helper owner and answers the record of its change.
    std::optional<ClipboardChange> copyWith(const QStringList& arguments,
                                            std::unique_ptr<ChildProcess>& owner) {
        // Noted before the owner starts, because the record may already arrive during the wait for
        // "ready". The process is handed to the caller, who must keep it running as long as the
        // content is to be read.
        const std::size_t before = m_listener.records.size();
        owner = std::make_unique<ChildProcess>(clipboardOwnerPath(), arguments);
        // An expectation rather than an assertion, since gtest's fatal assertions cannot be used
        // in a function that returns a value.
        EXPECT_TRUE(owner->waitForLine("ready")) << "the clipboard owner did not start";
        return nextRecord(before, true);
    }

    // Asks for the selection as a separate client would, so it sees what other programs get, not
    // what the pasteboard believes it holds.
    std::string readWithXclip(const QString& target) {
        const auto result = runCommand("xclip", {"-selection", "clipboard", "-t", target, "-o"});
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0);
        return result.output;
    }

    QTemporaryDir m_folder;
    X11Pasteboard m_pasteboard;
    RecordingListener m_listener;
};

TEST_F(X11PasteboardTest, ReadsTextFromWhicheverTextTargetTheOwnerOffers) {
    // The non-ASCII characters, the tab and the trailing space would show any re-encoding or
    // trimming.
    const std::string text = "复制 the line\twith tabs ";
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
        SCOPED_TRACE(target);
        std::unique_ptr<ChildProcess> owner;
        const auto record =
            copyWith({"--target", QString(target) + "=" + QString::fromStdString(text)}, owner);
        ASSERT_TRUE(record);
        EXPECT_TRUE(contains(record->types, target));
        // TARGETS is the protocol's own request for the list, not a form of the content, so it
        // must not appear among the types.
        EXPECT_FALSE(contains(record->types, "TARGETS"));
        EXPECT_EQ(record->representation, Representation::text);
        EXPECT_EQ(record->content.str(), text);
        EXPECT_EQ(record->source->localizedName, "测试");
        // Nothing has changed since, so the record must carry the current count.
        EXPECT_EQ(record->changeCount, m_pasteboard.changeCount());
    }
    const std::size_t before = m_listener.records.size();
    // With -quiet xclip stays in the foreground instead of forking away, so this object keeps
    // control of the real owner.
    ChildProcess xclip("xclip", {"-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"},
                       writeFile("text.txt", text), false);
    const auto record = nextRecord(before, true);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->content.str(), text);
}

TEST_F(X11PasteboardTest, TextArrivesAsTheOwnerSentItAndOnlyTheSizeLimitRefusesIt) {
    struct Case {
        const char* name;
        std::string bytes;
        QStringList extra;
        bool kept;
    };
    // One byte short of the maximum: adding "\xff" gives exactly maximumTextBytes, which is kept,
    // and adding "ab" gives one byte more, which is refused. Both sizes are sent whole and in
    // chunks, since the size is learned differently on the two paths.
    const std::string limit(PocketRules::maximumTextBytes - 1, 'a');
    const Case cases[] = {
        {"leading byte order mark", "\xef\xbb\xbfhello", {}, true},
        {"ill-formed bytes",
         "a\xff"
         "b\xc3",
         {},
         true},
        {"1 MiB ending in 0xFF, sent incrementally", limit + "\xff", {"--chunk", "65536"}, true},
        {"1 MiB ending in 0xFF, in one piece", limit + "\xff", {}, true},
        {"one byte over, in one piece", limit + "ab", {}, false},
        {"one byte over, sent incrementally", limit + "ab", {"--chunk", "65536"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A log for each case keeps one case's requests from being taken for another's.
        const QString log = m_folder.filePath(QString("requests-") + c.name);
        std::unique_ptr<ChildProcess> owner;
        QStringList arguments = c.extra;
        // The image is offered beside the text in every case, so the log can show whether the
        // capture went on to it after refusing the text.
        arguments << "--target-file"
                  << "UTF8_STRING=" + writeFile("text", c.bytes) << "--png"
                  << writeFile("picture.png", binaryBytes(100)) << "--request-log" << log;
        const auto record = copyWith(arguments, owner);
        ASSERT_TRUE(record);
        if (c.kept) {
            EXPECT_EQ(record->representation, Representation::text);
            // Compared as a condition so that a failure does not print a megabyte of text.
            EXPECT_TRUE(record->content.str() == c.bytes);
            EXPECT_FALSE(record->oversized);
        } else {
            EXPECT_FALSE(record->representation);
            // The refused form is named here while representation stays empty, which tells a text
            // that was too long from a copy with nothing to read.
            EXPECT_EQ(record->oversized, Representation::text);
            // A text over the limit ends the capture: the image is not asked for.
            EXPECT_FALSE(contains(requestsIn(log), "image/png"));
        }
    }
}

TEST_F(X11PasteboardTest, SecretsAreNeverAskedFor) {
    struct Case {
        const char* name;
        QStringList arguments;
        bool unreadable;
    };
    // In the first case the list is readable and the plan comes back empty because of the marker.
    // In the other two the list itself cannot be judged, so a marker cannot be ruled out and
    // nothing may be fetched.
    const Case cases[] = {
        {"password-manager hint", {"--target", "x-kde-passwordManagerHint=secret"}, false},
        {"type list in 16-bit format",
         {"--target", "x-kde-passwordManagerHint=secret", "--targets-format", "16"},
         true},
        {"type list longer than can be judged", {"--targets-count", "5000"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString log = m_folder.filePath(QString("requests-") + c.name);
        std::unique_ptr<ChildProcess> owner;
        const auto record = copyWith(
            QStringList{"--target", "UTF8_STRING=hunter2", "--request-log", log} + c.arguments,
            owner);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->typesUnreadable, c.unreadable);
        EXPECT_FALSE(record->representation);
        // Comparing the whole log also rules out a repeated request for the type list.
        EXPECT_EQ(requestsIn(log), std::vector<std::string>{"TARGETS"});
    }
}

// A clipboard keeper (GNOME's compositor is one) offers the newest copy's text again on its
// own once that copy's owner has gone, without the marker the copy carried.
TEST_F(X11PasteboardTest, AKeepersOfferOfAMarkedCopyAgainIsNeverRead) {
    const QStringList secret{"--target", "UTF8_STRING=hunter2",
                             "--target", "text/plain;charset=utf-8=hunter2",
                             "--target", "x-kde-passwordManagerHint=secret"};
    const QStringList ordinary{"--target", "UTF8_STRING=ordinary", "--target",
                               "text/plain;charset=utf-8=ordinary"};
    // The text types of the marked copy without its marker, in the opposite order.
    const QStringList kept{"--target", "text/plain;charset=utf-8=hunter2", "--target",
                           "UTF8_STRING=hunter2"};
    struct Case {
        const char* name;
        QStringList first, next;
        bool restored;
        // False makes the next owner take the selection directly, with no moment in between when
        // nobody owns it.
        bool firstOwnerLeaves = true;
    };
    // A copy counts as restored only when the earlier one was marked, its owner has gone and the
    // new offer looks like its kept text. Each later case breaks one of these conditions and must
    // be read as usual; the third shows that sharing just one type with the marked copy is not
    // enough.
    const Case cases[] = {
        {"kept text of a marked copy", secret, kept, true},
        {"a copy offering a type the marked copy did not",
         secret,
         {"--target", "text/plain;charset=utf-8=mine", "--target", "text/plain=mine"},
         false},
        {"an X11 copy offering only a text alias", secret, {"--target", "UTF8_STRING=mine"}, false},
        {"kept text of an ordinary copy", ordinary, kept, false},
        {"the same types taken straight from the marked copy's owner", secret, kept, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ChildProcess> first;
        ASSERT_TRUE(copyWith(c.first, first));
        if (c.firstOwnerLeaves) {
            // Waiting for the ownerless change makes sure the pasteboard has seen the owner leave
            // before the next offer appears. It carries no types, so nextRecord is called without
            // asking for an offered one.
            const std::size_t before = m_listener.records.size();
            first->terminate();
            ASSERT_TRUE(nextRecord(before)); // the owner gone
        }
        const QString log = m_folder.filePath(QString("requests-") + c.name);
        std::unique_ptr<ChildProcess> next;
        const auto record = copyWith(c.next + QStringList{"--request-log", log}, next);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->restored, c.restored);
        EXPECT_EQ(record->representation.has_value(), !c.restored);
        // The request for TARGETS alone makes one line; reading the text would add another.
        EXPECT_EQ(requestsIn(log).size() == 1, c.restored) << "asked for more than its types";
        // Gone before the next case (or test) starts watching.
        const std::size_t owned = m_listener.records.size();
        next->terminate();
        ASSERT_TRUE(nextRecord(owned));
    }
}

TEST_F(X11PasteboardTest, AChangeOvertakenWhileItsTextIsReadIsDroppedNotMisread) {
    std::unique_ptr<ChildProcess> slow;
    const std::size_t before = m_listener.records.size();
    // The helper offers UTF8_STRING but leaves requests for it unanswered, which keeps the read
    // pending while the owner changes.
    slow = std::make_unique<ChildProcess>(
        clipboardOwnerPath(),
        QStringList{"--target", "UTF8_STRING=ordinary", "--ignore", "UTF8_STRING"});
    ASSERT_TRUE(slow->waitForLine("ready"));
    // The first owner never answers for its text; once its types are read and its text asked
    // for, a password manager takes over.
    ASSERT_TRUE(waitUntil([&] { return m_listener.planCalls > 0; }));
    const QString log = m_folder.filePath("secret-requests");
    ChildProcess secret(clipboardOwnerPath(),
                        {"--target", "UTF8_STRING=hunter2", "--target",
                         "x-kde-passwordManagerHint=secret", "--request-log", log});
    ASSERT_TRUE(secret.waitForLine("ready"));
    // Both changes must be reported, the overtaken one first, even though neither has content.
    ASSERT_TRUE(waitUntil([&] { return m_listener.records.size() >= before + 2; }));
    // References into the vector hold only while no record is appended, so no wait may come
    // between here and their last use.
    const ClipboardChange& overtaken = m_listener.records[before];
    const ClipboardChange& latest = m_listener.records[before + 1];
    EXPECT_TRUE(contains(overtaken.types, "UTF8_STRING"));
    EXPECT_LT(overtaken.changeCount, latest.changeCount);
    EXPECT_FALSE(overtaken.representation);
    EXPECT_FALSE(latest.representation);
    EXPECT_TRUE(contains(latest.types, "x-kde-passwordManagerHint"));
    // The second owner offers UTF8_STRING as well. If the pending read reached it, its secret
    // would be recorded as the first copy's text.
    EXPECT_FALSE(contains(requestsIn(log), "UTF8_STRING"));
}

// The PNG comes from xclip and the TIFF from the helper; each must arrive under its own
// representation with its bytes unchanged, as no conversion happens at this stage.
TEST_F(X11PasteboardTest, ReadsImagesByTheirOwnTargetsOnly) {
    const std::string png = binaryBytes(4000);
    const std::size_t before = m_listener.records.size();
    ChildProcess xclip("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i"},
                       writeFile("a.png", png), false);
    auto record = nextRecord(before, true);
    ASSERT_TRUE(record);
    EXPECT_TRUE(contains(record->types, "image/png"));
    EXPECT_EQ(record->representation, Representation::png);
    EXPECT_TRUE(record->content.str() == png);

    const std::string tiff = binaryBytes(3000);
    std::unique_ptr<ChildProcess> owner;
    record = copyWith({"--tiff", writeFile("a.tiff", tiff)}, owner);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->representation, Representation::tiff);
    EXPECT_TRUE(record->content.str() == tiff);
}

TEST_F(X11PasteboardTest, TiffFromAnOwnerConvertsToTheSamePicture) {
    // The largest values are 15 * 16 = 240 for red and 8 * 28 = 224 for green, so both fit a byte
    // and no two pixels are alike. A shifted, flipped or mirrored picture would therefore differ.
    QImage image(16, 9, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 16, y * 28, 200));
    QByteArray tiff;
    QBuffer buffer(&tiff);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "tiff")) << "the Qt TIFF plugin is missing";
    std::unique_ptr<ChildProcess> owner;
    const auto record = copyWith({"--tiff", writeFile("picture.tiff", tiff.toStdString())}, owner);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->representation, Representation::tiff);
    QtImageCodec codec;
    const auto size = codec.probe(record->content, ImageType::tiff);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 16);
    EXPECT_EQ(size->height, 9);
    const auto png = codec.tiffToPng(record->content);
    ASSERT_TRUE(png);
    const QImage converted = QImage::fromData(reinterpret_cast<const uchar*>(png->data()),
                                              static_cast<int>(png->size()), "png");
    // The decoder may choose another pixel format, and images of different formats do not compare
    // equal, so this one is first brought to the format of the source.
    EXPECT_EQ(converted.convertToFormat(QImage::Format_RGB32), image);
}

TEST_F(X11PasteboardTest, ReceivesLargeContentIncrementally) {
    // 8 MiB, the largest image worth reading, in pieces of 64 KiB (ICCCM INCR).
    const std::string png = binaryBytes(8u << 20);
    std::unique_ptr<ChildProcess> owner;
    const auto record = copyWith({"--chunk", "65536", "--png", writeFile("big.png", png)}, owner);
    ASSERT_TRUE(record);
    // The sizes are compared first because a mismatch prints two short numbers, while the next
    // check only says that the bytes differ.
    EXPECT_EQ(record->content.size(), png.size());
    EXPECT_TRUE(record->content.str() == png);
}

TEST_F(X11PasteboardTest, OwnerThatExitsLeavesAChangeWithNothingToRecord) {
    std::unique_ptr<ChildProcess> owner;
    ASSERT_TRUE(copyWith({"--target", "UTF8_STRING=gone soon"}, owner));
    const auto count = m_pasteboard.changeCount();
    const std::size_t before = m_listener.records.size();
    owner->terminate();
    // The expected record has no types, so asking for an offered one would time out.
    const auto record = nextRecord(before);
    ASSERT_TRUE(record);
    // Losing the owner counts as one change of its own.
    EXPECT_EQ(m_pasteboard.changeCount(), count + 1);
    EXPECT_TRUE(record->types.empty());
    EXPECT_FALSE(record->representation);
}

TEST_F(X11PasteboardTest, OwnWriteCountsAtOnceOnlyOnceAndIsNeverReported) {
    std::unique_ptr<ChildProcess> owner;
    ASSERT_TRUE(copyWith({"--target", "UTF8_STRING=foreign"}, owner));
    const auto before = m_pasteboard.changeCount();
    const std::size_t records = m_listener.records.size();
    // The bytes go out as given, a byte order mark and an ill-formed byte included.
    const std::string bytes = "\xef\xbb\xbf我的 text\xff";
    ASSERT_TRUE(m_pasteboard.setString(bytes));
    // Checked before any wait: the count must already include the write when setString returns.
    EXPECT_EQ(m_pasteboard.changeCount(), before + 1);
    EXPECT_TRUE(readWithXclip("UTF8_STRING") == bytes);
    EXPECT_TRUE(readWithXclip("text/plain;charset=utf-8") == bytes);
    EXPECT_TRUE(owner->waitForExit()) << "the previous owner keeps the selection";
    // By now the previous owner has learned that it lost the selection, and the write must not
    // have been counted a second time.
    EXPECT_EQ(m_pasteboard.changeCount(), before + 1);
    EXPECT_EQ(m_pasteboard.string(), bytes);
    // The listener hears only of foreign changes; recording the pasteboard's own writes would feed
    // them back as new copies.
    EXPECT_EQ(m_listener.records.size(), records);

    // A foreign write after ours still counts, and is reported.
    std::unique_ptr<ChildProcess> next;
    const auto record = copyWith({"--target", "UTF8_STRING=next"}, next);
    ASSERT_TRUE(record);
    // One step for our write and one for the foreign copy.
    EXPECT_EQ(m_pasteboard.changeCount(), before + 2);
    EXPECT_EQ(record->content.str(), "next");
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
        {"text",
         [](X11Pasteboard& p) { return p.setString("ein Text"); },
         {"UTF8_STRING", "text/plain;charset=utf-8"},
         "UTF8_STRING",
         "ein Text"},
        {"png",
         [&](X11Pasteboard& p) { return p.setPng(Bytes(png)); },
         {"image/png"},
         "image/png",
         png},
        {"clear",
         [](X11Pasteboard& p) {
             // clearContents gives no result to test, so the lambda answers true to fit the shared
             // signature.
             p.clearContents();
             return true;
         },
         {},
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = m_pasteboard.changeCount();
        ASSERT_TRUE(c.write(m_pasteboard));
        EXPECT_EQ(m_pasteboard.changeCount(), before + 1);
        EXPECT_EQ(m_pasteboard.types(), c.offered);
        // readWithXclip also expects exit code 0, so the request for the type list must be
        // answered even after a clear.
        std::string targets = readWithXclip("TARGETS");
        // xclip prints one name a line, and the newline in the last entry makes it match plain
        // "text/plain" only, not the start of "text/plain;charset=utf-8". Each name must be found
        // exactly when the case offers it, so an extra representation fails as well as a missing
        // one.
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

TEST_F(X11PasteboardTest, SilentOrStallingOwnersAreBoundedOffTheMainThread) {
    struct Case {
        const char* name;
        QStringList arguments;
    };
    // The cases fail at successive stages: the type list, the content, and the middle of a
    // transfer that stops after 30000 of 100000 bytes.
    const Case cases[] = {
        {"never answers", {"--hang"}},
        {"never sends its text", {"--target", "UTF8_STRING=stuck", "--ignore", "UTF8_STRING"}},
        {"incremental transfer stops",
         {"--chunk", "10000", "--stall-after", "30000", "--png",
          writeFile("stalls.png", binaryBytes(100000))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = m_listener.records.size();
        ChildProcess owner(clipboardOwnerPath(), c.arguments);
        ASSERT_TRUE(owner.waitForLine("ready"));
        const auto start = std::chrono::steady_clock::now();
        // The main thread keeps running while the owner is waited for.
        bool timerRan = false;
        QTimer::singleShot(50, [&] { timerRan = true; });
        // The wait ends at the first of the two events. With a timeout of 0ms nextRecord serves as
        // a look at what is there, so a record present already would mean the timer had been held
        // up by the owner.
        ASSERT_TRUE(waitUntil([&] { return timerRan || nextRecord(before, true, 0ms); }));
        EXPECT_FALSE(nextRecord(before, true, 0ms)) << "the timer waited for the owner";
        const auto record = nextRecord(before, true);
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->representation);
        // Two read timeouts cover one wait for the type list and one for the content; the 6
        // seconds are slack for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, X11Pasteboard::readTimeout * 2 + 6s);
    }
    // A normal copy must still be read afterwards, so an abandoned transfer may not block later
    // ones.
    std::unique_ptr<ChildProcess> owner;
    const auto record = copyWith({"--target", "UTF8_STRING=after the stall"}, owner);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->content.str(), "after the stall");
}

TEST_F(X11PasteboardTest, WhatAHostileOwnerSendsCostsBoundedMemory) {
    struct Case {
        const char* name;
        QStringList arguments;
    };
    const Case cases[] = {
        {"one-piece text of 256 MiB", {"--huge", "UTF8_STRING=268435456"}},
        {"one-piece image of 256 MiB", {"--huge", "image/png=268435456"}},
        {"type list of a million atoms",
         {"--target", "UTF8_STRING=text", "--targets-count", "1000000"}},
        {"a hundred thousand owner changes",
         {"--flood", "100000", "--target", "UTF8_STRING=flooded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, so the difference below is the growth this case alone caused.
        resetPeakResident();
        const long before = peakResidentKiB();
        std::unique_ptr<ChildProcess> owner;
        const auto record = copyWith(c.arguments, owner);
        ASSERT_TRUE(record);
        // The condition is never true, so this simply keeps events running for 200 ms; its result
        // does not matter.
        waitUntil([] { return false; }, 200ms); // let every queued change arrive
        // A flood may well end in a small text that is read, so content is allowed here, but only
        // up to a little over 1 MiB (1048576 bytes).
        EXPECT_FALSE(record->representation && record->content.size() > 1'100'000u);
        // Both values are in KiB, so the bound is 40 MiB, far below the 256 MiB that taking in a
        // whole one-piece property would cost.
        EXPECT_LT(peakResidentKiB() - before, 40 * 1024) << "KiB more at the peak";
    }
    std::unique_ptr<ChildProcess> owner;
    const auto record = copyWith({"--target", "UTF8_STRING=afterwards"}, owner);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->content.str(), "afterwards");
}

// Without a server each call must fail visibly: writes answer false and the change count stays 0,
// so no caller can take a lost write for a finished one.
TEST(X11PasteboardWithoutDisplay, ReportsAlwaysDeniedAndNeverClaimsAWrite) {
    X11Pasteboard pasteboard(":65000");
    EXPECT_TRUE(pasteboard.accessAlwaysDenied());
    EXPECT_FALSE(pasteboard.reportsChanges());
    EXPECT_TRUE(pasteboard.types().empty());
    EXPECT_EQ(pasteboard.string(), std::nullopt);
    EXPECT_FALSE(pasteboard.setString("x"));
    EXPECT_FALSE(pasteboard.setPng(Bytes(std::string("png"))));
    EXPECT_EQ(pasteboard.changeCount(), 0);
}

TEST(X11PasteboardOnDisplay, CanWatchTheClipboard) {
    X11Pasteboard pasteboard;
    EXPECT_FALSE(pasteboard.accessAlwaysDenied());
    EXPECT_TRUE(pasteboard.reportsChanges());
}

} // namespace
} // namespace pocket
