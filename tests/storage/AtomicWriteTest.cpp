/*
 * Runs writeFileAtomically against a file system that counts its calls and can be armed to fail
 * one, then checks the real file system's reading and size calls. An AtomicWriteTest case arms a
 * fault, writes, and afterwards looks at two things: the bytes of the target and the names left in
 * its folder. Together they show whether a write was whole or had no effect, and whether a
 * temporary was left behind. Faults and call counts live in the fixture's file system, so they
 * carry over between the writes of one test but not into the next test.
 */
#include "storage/FileSystem.h"

#include "core/ToolError.h"
#include "support/FaultyFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sys/stat.h>

namespace pocket {
namespace {

using Op = test::FaultyFileSystem::Op;

// Binary mode and iterators keep NUL bytes and line ends as they are. A file that cannot be opened
// reads as an empty string, so callers compare with text that is not empty.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The iterator lists dot-files as well, so a temporary left behind shows up here. A set makes the
// comparison independent of the order the folder is listed in.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

class AtomicWriteTest : public testing::Test {
protected:
    // Must stay before target, whose initializer uses it: members are initialized in the order of
    // their declaration.
    test::TempDir temp;
    std::filesystem::path target = temp / "settings.json";
    test::FaultyFileSystem fs;
};

TEST_F(AtomicWriteTest, ReplacesTheTargetWithAPrivateFile) {
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0644);
    // The mask belongs to the whole process and is put back after the write. While it is 0 it
    // strips no bits, so the 0600 found below comes from the mode asked for and not from a strict
    // mask in the shell that runs the tests.
    const mode_t previous = ::umask(0);
    // The length of 9 counts the NUL in the middle (3 + 1 + 5); built from the bare literal the
    // string would end after "new".
    writeFileAtomically(fs, target, std::string("new\0bytes", 9), 0600);
    ::umask(previous);
    EXPECT_EQ(readAll(target), std::string("new\0bytes", 9));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The old file had 0644, so 0600 also shows that the mode of the replaced file is not carried
    // over.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(namesIn(temp.path()), std::set<std::string>{"settings.json"});
    EXPECT_EQ(fs.calls(Op::sync), 1);
    EXPECT_EQ(fs.calls(Op::rename), 1);
    EXPECT_EQ(fs.calls(Op::syncDirectory), 1);
}

TEST_F(AtomicWriteTest, AnyFailingStepLeavesTheOldFileAndNoTemporary) {
    struct Case {
        Op op;
        int error;
        const char* message;
    };
    // One row for each step that can fail before the new file is in place. Rename appears twice:
    // the second row uses an errno without a text of its own, which must still give a message that
    // shows the number.
    const Case cases[] = {
        {Op::createExclusive, EACCES, "没有访问权限。"},
        {Op::writeAll, ENOSPC, "磁盘空间不足。"},
        {Op::sync, EIO, "磁盘读写出错。"},
        {Op::close, EIO, "磁盘读写出错。"},
        {Op::rename, EROFS, "文件系统是只读的。"},
        {Op::rename, 12345, "文件操作失败（errno 12345）。"},
    };
    std::ofstream(target) << "old contents";
    for (const auto& c : cases) {
        fs.failNext(c.op, c.error);
        try {
            // Returning from this call is the failure: the next line then records it, and the loop
            // goes on to the remaining rows.
            writeFileAtomically(fs, target, std::string(200'000, 'n'), 0600);
            ADD_FAILURE() << "no failure for op " << static_cast<int>(c.op);
        } catch (const PlatformError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(readAll(target), "old contents");
        EXPECT_EQ(namesIn(temp.path()), std::set<std::string>{"settings.json"})
            << static_cast<int>(c.op);
    }
}

// With no earlier file, a failed write must leave nothing at all: neither "other" nor a temporary
// for it may appear beside settings.json.
TEST_F(AtomicWriteTest, CreatesTheTargetWhenNoneExists) {
    writeFileAtomically(fs, target, "{}", 0600);
    EXPECT_EQ(readAll(target), "{}");
    fs.failNext(Op::writeAll, ENOSPC);
    EXPECT_THROW(writeFileAtomically(fs, temp / "other", "x", 0600), PlatformError);
    EXPECT_EQ(namesIn(temp.path()), std::set<std::string>{"settings.json"});
}

TEST_F(AtomicWriteTest, RemovesStaleTemporariesOfTheSameTargetOnly) {
    // A stale temporary is a dot, the target's name, ".tmp-" and at least one more character. The
    // first two names match and go. The other three stay: one belongs to another target, one lacks
    // the leading dot, and one has nothing after the dash.
    for (const char* name : {".settings.json.tmp-1234", ".settings.json.tmp-abcd",
                             ".history.aesgcm.tmp-1", "settings.json.tmp-x", ".settings.json.tmp-"})
        std::ofstream(temp / name) << "stale";
    writeFileAtomically(fs, target, "fresh", 0600);
    EXPECT_EQ(namesIn(temp.path()),
              (std::set<std::string>{"settings.json", ".history.aesgcm.tmp-1",
                                     "settings.json.tmp-x", ".settings.json.tmp-"}));

    // The clean-up is best effort: a failure there does not fail the write.
    std::ofstream(temp / ".settings.json.tmp-9999") << "stale";
    fs.failNext(Op::list, EIO);
    EXPECT_NO_THROW(writeFileAtomically(fs, target, "again", 0600));
    EXPECT_EQ(readAll(target), "again");
}

// The folder is flushed after the rename, so the exception comes when the new content is already
// in place. A caller must not take an exception from the write as proof that the old file is still
// there.
TEST_F(AtomicWriteTest, AFolderFlushFailureIsReportedAfterTheReplacement) {
    std::ofstream(target) << "old";
    fs.failNext(Op::syncDirectory, EIO);
    EXPECT_THROW(writeFileAtomically(fs, target, "new", 0600), PlatformError);
    EXPECT_EQ(readAll(target), "new");
}

TEST_F(AtomicWriteTest, FaultsHitTheNthCallAndCanStayArmed) {
    // The second call from here on fails, once: "one" passes, "two" fails, "three" passes again.
    fs.failNth(Op::writeAll, 2, ENOSPC);
    EXPECT_NO_THROW(writeFileAtomically(fs, target, "one", 0600));
    EXPECT_THROW(writeFileAtomically(fs, target, "two", 0600), PlatformError);
    EXPECT_NO_THROW(writeFileAtomically(fs, target, "three", 0600));
    EXPECT_EQ(readAll(target), "three");

    // Unlike the one-time faults this one outlives the call it hits, so both writes fail until
    // clearAll.
    fs.failAlways(Op::rename, EIO);
    EXPECT_THROW(writeFileAtomically(fs, target, "four", 0600), PlatformError);
    EXPECT_THROW(writeFileAtomically(fs, target, "five", 0600), PlatformError);
    fs.clearAll();
    EXPECT_NO_THROW(writeFileAtomically(fs, target, "six", 0600));
    EXPECT_EQ(readAll(target), "six");
    // Six writes with one piece each. The count includes the call that was made to fail for "two"
    // and the two writes that got as far as the rename.
    EXPECT_EQ(fs.calls(Op::writeAll), 6);
}

TEST_F(AtomicWriteTest, WritesProducedPiecesInOrderOrNothing) {
    std::ofstream(target) << "old";
    writeFileAtomically(
        fs, target,
        [](const ContentWriter& write) {
            write("one,");
            write("");
            write("two");
        },
        0600);
    EXPECT_EQ(readAll(target), "one,two");
    // Each piece is handed on as a call of its own, the empty one too, so the count is 3 and not
    // 2.
    EXPECT_EQ(fs.calls(Op::writeAll), 3);

    // A producer that fails half-way leaves the previous file as it was.
    EXPECT_THROW(writeFileAtomically(
                     fs, target,
                     [](const ContentWriter& write) {
                         // This piece is handed over before the producer throws, so the write has
                         // already begun and has a temporary to clear away. The producer's own
                         // exception reaches the caller.
                         write(std::string(100'000, 'x'));
                         throw ToolError("历史加密失败。");
                     },
                     0600),
                 ToolError);
    EXPECT_EQ(readAll(target), "one,two");
    EXPECT_EQ(namesIn(temp.path()), std::set<std::string>{"settings.json"});
}

// A FIFO would block the open until a writer comes, a device such as /dev/zero never ends,
// and a folder has no content: each is refused at once, also through a link.
TEST(RealFileSystem, ReadsOnlyRegularFiles) {
    test::TempDir temp;
    FileSystem& fs = FileSystem::real();
    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(temp / "folder");
    std::filesystem::create_symlink("/dev/zero", temp / "zero");
    std::filesystem::create_symlink(temp / "fifo", temp / "link-to-fifo");
    // The two links show that the check looks at what a link leads to. A link to the device also
    // spares the test from making a device node, which needs privileges.
    for (const char* name : {"fifo", "folder", "zero", "link-to-fifo"}) {
        SCOPED_TRACE(name);
        try {
            fs.readFile(temp / name, 65'535);
            ADD_FAILURE() << "read";
        } catch (const PlatformError& error) {
            EXPECT_STREQ(error.what(), notRegularFileText);
        }
        // Something that exists but is not a regular file has no size, which is an answer and not
        // an error; a missing path throws instead, as the next test shows.
        EXPECT_EQ(fs.fileSize(temp / name), std::nullopt);
    }
}

TEST(RealFileSystem, ReportsSizesExistenceAndContent) {
    test::TempDir temp;
    FileSystem& fs = FileSystem::real();
    const auto file = temp / "f";
    EXPECT_FALSE(fs.exists(file));
    EXPECT_THROW(fs.readFile(file, 1000), PlatformError);
    std::ofstream(file) << std::string(100'000, 'z');
    EXPECT_TRUE(fs.exists(file));
    EXPECT_EQ(fs.fileSize(file), 100'000u);
    EXPECT_EQ(fs.readFile(file, 100'000), std::string(100'000, 'z'));
    // One byte past the cap tells the caller there is more; the rest is never read.
    EXPECT_EQ(fs.readFile(file, 99'999), std::string(100'000, 'z'));
    // At most the cap plus one byte comes back: 11 for a cap of 10, and 1 for a cap of 0. A result
    // longer than the cap therefore means the file is too large, without a second call.
    EXPECT_EQ(fs.readFile(file, 10), std::string(11, 'z'));
    EXPECT_EQ(fs.readFile(file, 0), "z");
    EXPECT_EQ(fs.fileSize(temp.path()), std::nullopt);
    EXPECT_THROW(fs.fileSize(temp / "missing"), PlatformError);

    const auto nested = temp / "x" / "y";
    fs.createDirectories(nested, 0700);
    fs.createDirectories(nested, 0700); // existing folders are fine
    EXPECT_TRUE(std::filesystem::is_directory(nested));
}

} // namespace
} // namespace pocket
