/*
 * Checks the encrypted history file from the cipher up to whole saves and loads. A save turns the
 * history into JSON, seals it under a new nonce and replaces the file atomically; a load checks
 * the size, reads, authenticates, decrypts, parses and then applies the capacity limits. The tests
 * enter that chain at different points: through the vault itself, through bytes changed on disk,
 * or through files sealed by hand whose content the vault would not write. Most failures are
 * compared by exact message, which shows the stage that refused, and many tests also check that
 * the file on disk stayed as it was.
 */
#include "storage/PocketVault.h"

#include "core/PocketJson.h"
#include "core/PocketRules.h"
#include "core/ToolError.h"
#include "support/FaultyFileSystem.h"
#include "support/TempDir.h"

#include "support/FailureText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pocket {
namespace {

using test::failureOf;

using Kind = PocketEntry::Kind;
using Op = test::FaultyFileSystem::Op;

// Two digits make one byte. Empty input gives an empty string, as the vectors without plaintext
// need, and an odd last digit would be ignored.
std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes straight to the path, past the vault and its checks, so a test can put any bytes where
// the history is expected.
void writeAll(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. When
// stat fails the test is marked as failed and the mode comes back as 0.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

History sampleHistory() {
    // The length of 11 is the 8-byte PNG signature and three NULs, which a plain literal would
    // lose. The hex escape ends at the P because that is not a hex digit.
    std::string png("\x89PNG\r\n\x1A\n\0\0\0", 11);
    // Chosen to be hard to carry through JSON: text outside ASCII, binary content, quotes with a
    // backslash and a line end, an empty source, and a time of 1/3 that has no exact decimal form
    // and must still come back equal.
    return {
        PocketEntry(Kind::text, Bytes(std::string("密码不是这个")), 788'918'400.25, "终端", true),
        PocketEntry(Kind::image, Bytes(png), 788'918'399.5, "画图"),
        PocketEntry(Kind::text, Bytes(std::string("a\"b\\c\n")), 1.0 / 3.0, "")};
}

// A vault file made directly from a plaintext, for documents the writer would never produce.
void writeSealed(const std::filesystem::path& path, const SymmetricKey& key,
                 std::string_view plaintext) {
    // A vault file is the 12-byte nonce followed by the sealed text. The nonce can be constant
    // here because a load takes it from the file and does not compare it with earlier ones.
    const std::string nonce(12, '\x07');
    writeAll(path, nonce + PocketVault::seal(key, nonce, plaintext));
}

// All values are hex text: a 32-byte key, a 12-byte IV and a 16-byte tag. Plaintext and ciphertext
// have equal lengths, since GCM does not pad.
struct GcmVector {
    const char* name;
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;
};

// The AES-256 cases with 96-bit IVs and no additional data from the GCM specification
// (McGrew and Viega), as used in NIST SP 800-38D validation.
const GcmVector kGcmVectors[] = {
    {"case 13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b"
     "525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(VaultCipher, MatchesTheGcmKnownAnswers) {
    for (const auto& v : kGcmVectors) {
        const SymmetricKey key(unhex(v.key));
        const std::string sealed = PocketVault::seal(key, unhex(v.iv), unhex(v.plaintext));
        // The sealed form is the ciphertext with the tag right behind it. For case 13, which has
        // no plaintext, it is the 16-byte tag alone.
        EXPECT_EQ(sealed, unhex(v.ciphertext) + unhex(v.tag)) << v.name;
        EXPECT_EQ(PocketVault::open(key, unhex(v.iv), sealed), unhex(v.plaintext)) << v.name;

        std::string altered = sealed;
        // Changes one bit of the tag and leaves the ciphertext intact, so decryption alone would
        // still give the right text; the refusal must come from checking the tag.
        altered.back() = static_cast<char>(altered.back() ^ 1);
        EXPECT_EQ(failureOf<PlatformError>([&] { PocketVault::open(key, unhex(v.iv), altered); }),
                  "历史文件无法通过完整性校验：密钥不匹配或文件已被改动。")
            << v.name;
    }
}

class VaultTest : public testing::Test {
protected:
    test::TempDir temp;
    // Not created here: making the vault creates it, and several tests rely on that.
    std::filesystem::path folder = temp / "Pocketwell";
    SymmetricKey key = SymmetricKey::random();
};

TEST_F(VaultTest, SavesAndLoadsTheHistoryInOrder) {
    const PocketVault vault(folder, key);
    const History history = sampleHistory();
    vault.save(history);
    EXPECT_EQ(vault.load(), history);
    // The 28 bytes on top of the JSON are the nonce (12) and the tag (16).
    EXPECT_EQ(std::filesystem::file_size(vault.historyURL()),
              json::encodeHistory(history).size() + 28);

    // Another vault value for the same folder and key reads the same file.
    EXPECT_EQ(PocketVault(folder, key).load(), history);
}

TEST_F(VaultTest, EmptyHistoryIsAThirtyByteFile) {
    const PocketVault vault(folder, key);
    vault.save({});
    const std::string file = readAll(vault.historyURL());
    ASSERT_EQ(file.size(), 30u);
    // Opens the file by hand at the same split, which fixes the layout on disk: 12 + 2 + 16 = 30
    // bytes.
    EXPECT_EQ(PocketVault::open(key, file.substr(0, 12), file.substr(12)), "[]");
    EXPECT_TRUE(vault.load().empty());
}

TEST_F(VaultTest, EverySaveUsesAFreshNonce) {
    const PocketVault vault(folder, key);
    const History history = sampleHistory();
    vault.save(history);
    const std::string first = readAll(vault.historyURL());
    vault.save(history);
    const std::string second = readAll(vault.historyURL());
    // Both saves use the same key and the same history, so the nonce is the one input that can
    // differ. Repeating a nonce under one GCM key would expose how the two plaintexts differ and
    // undermine the tag.
    EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
    EXPECT_NE(first, second);
    EXPECT_EQ(vault.load(), history);
    // The older file still opens after a newer save, so a load depends on the nonce in the file
    // and not on anything the vault remembers.
    writeAll(vault.historyURL(), first);
    EXPECT_EQ(vault.load(), history);
}

TEST_F(VaultTest, MissingFileLoadsEmptyAndCreatesNothing) {
    const PocketVault vault(folder, key);
    EXPECT_TRUE(vault.load().empty());
    // is_empty throws for a path that does not exist, so this also shows that making the vault
    // created the folder, while the load put nothing in it.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(VaultTest, RefusesAlteredOrForeignFilesAndLeavesThemUntouched) {
    const PocketVault vault(folder, key);
    vault.save(sampleHistory());
    const std::string good = readAll(vault.historyURL());
    const std::string authentication = "历史文件无法通过完整性校验：密钥不匹配或文件已被改动。";

    struct Case {
        const char* name;
        std::string file;
        SymmetricKey key;
        std::string message;
    };
    // Works on a copy, so each row differs from the good file in one bit of one byte.
    auto flipped = [&](std::size_t at) {
        std::string file = good;
        file[at] = static_cast<char>(file[at] ^ 0x01);
        return file;
    };
    // Offsets 0 and 11 are the ends of the nonce, 12 is the first byte of ciphertext, and the last
    // byte belongs to the tag. A file needs at least 28 bytes: 27 are refused as too short, while
    // the good file less one byte is long enough and fails authentication instead.
    const Case cases[] = {
        {"nonce byte", flipped(0), key, authentication},
        {"last nonce byte", flipped(11), key, authentication},
        {"ciphertext byte", flipped(12), key, authentication},
        {"middle byte", flipped(good.size() / 2), key, authentication},
        {"tag byte", flipped(good.size() - 1), key, authentication},
        {"wrong key", good, SymmetricKey::random(), authentication},
        {"27 bytes", good.substr(0, 27), key, "历史文件过短，无法解密。"},
        {"empty file", "", key, "历史文件过短，无法解密。"},
        {"one byte cut", good.substr(0, good.size() - 1), key, authentication},
    };
    for (const auto& c : cases) {
        writeAll(vault.historyURL(), c.file);
        // The key differs between rows, so each gets a vault of its own over the same folder.
        const PocketVault reader(folder, c.key);
        EXPECT_EQ(failureOf<PlatformError>([&] { reader.load(); }), c.message) << c.name;
        EXPECT_EQ(readAll(vault.historyURL()), c.file) << c.name;
    }
}

TEST_F(VaultTest, RefusesUnreadableJsonInsideAnAuthenticFile) {
    const PocketVault vault(folder, key);
    // All four are sealed with the right key and so pass authentication; the refusal comes from
    // the JSON stage. The empty text gives a file of exactly 28 bytes, which is just long enough
    // not to be refused as too short.
    for (const char* plaintext : {"", "{}", "[{\"kind\":\"file\"}]", "[] trailing"}) {
        writeSealed(vault.historyURL(), key, plaintext);
        EXPECT_EQ(failureOf<PlatformError>([&] { vault.load(); }), "历史数据格式无法读取。")
            << plaintext;
    }
}

TEST_F(VaultTest, ChecksTheFileSizeBeforeReading) {
    test::FaultyFileSystem fs;
    const PocketVault vault(folder, key, fs);
    // ftruncate sets the length without writing any content, so a file at the limit is quick to
    // make and reads as zeros.
    const auto sparse = [&](off_t size) {
        const int fd = ::open(vault.historyURL().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    };

    sparse(PocketVault::maximumFileBytes + 1);
    EXPECT_EQ(failureOf<ToolError>([&] { vault.load(); }),
              "历史文件超过安全读取上限，请先保留副本后处理。");
    // The reported size was enough to refuse the file; none of its content was read.
    EXPECT_EQ(fs.calls(Op::readFile), 0);

    // Exactly at the limit the file is read, and then fails as the zeros it holds.
    sparse(PocketVault::maximumFileBytes);
    EXPECT_EQ(failureOf<PlatformError>([&] { vault.load(); }),
              "历史文件无法通过完整性校验：密钥不匹配或文件已被改动。");
    EXPECT_EQ(fs.calls(Op::readFile), 1);
}

// A file system that reports a size other than what the read then finds, as when another
// program rewrites the file between the two calls.
class ShiftedSizeFileSystem : public test::FaultyFileSystem {
public:
    std::int64_t shift = 0;
    std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override {
        const auto size = FaultyFileSystem::fileSize(path);
        // The signed shift is converted to unsigned and the sum wraps, so a negative shift
        // subtracts: a size of 100 with a shift of -1 gives 99. A path without a size stays
        // without one.
        return size ? std::optional<std::uint64_t>(*size + shift) : size;
    }
};

TEST_F(VaultTest, AFileThatChangedSizeAfterItsSizeWasTakenIsReadAsItIsNow) {
    ShiftedSizeFileSystem fs;
    const PocketVault vault(folder, key, fs);
    const History history = sampleHistory();
    vault.save(history);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(vault.historyURL()));
    // The first shift makes the reported size 0, below the 28-byte minimum, and the load must
    // still succeed. The length check therefore has to use the bytes that were read, and the
    // reported size may serve only to refuse a file that is too large.
    for (const std::int64_t shift : {-size, -1L, 1L, 4096L}) {
        SCOPED_TRACE(shift);
        fs.shift = shift;
        EXPECT_EQ(vault.load(), history);
    }

    // Grown past the limit since: refused, as a file that was too large from the start.
    const int fd = ::open(vault.historyURL().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(PocketVault::maximumFileBytes) + 1), 0);
    ::close(fd);
    // The file holds the limit plus one byte and is reported as a single byte, so the check before
    // reading lets it through. The refusal has to come from the amount actually read.
    fs.shift = -static_cast<std::int64_t>(PocketVault::maximumFileBytes);
    EXPECT_EQ(failureOf<ToolError>([&] { vault.load(); }),
              "历史文件超过安全读取上限，请先保留副本后处理。");
}

// A folder is not a file that is too large: it is refused for what it is.
TEST_F(VaultTest, APathWithoutSizeIsRefusedUnread) {
    test::FaultyFileSystem fs;
    const PocketVault vault(folder, key, fs);
    // A folder in the place of the history file: it exists, so it is not taken for a missing
    // history, which would load as empty.
    std::filesystem::create_directory(vault.historyURL());
    EXPECT_EQ(failureOf<PlatformError>([&] { vault.load(); }), "历史文件不是普通文件，无法读取。");
    EXPECT_EQ(fs.calls(Op::readFile), 0);
}

// Makes JSON for a given number of entries of equal size. The content is a run of 'x' for images
// too, which is enough here because the load accepts it and the cases differ in counts and sizes.
std::string entriesJson(std::size_t count, std::size_t contentBytes, Kind kind = Kind::text) {
    History history;
    for (std::size_t i = 0; i < count; ++i)
        history.emplace_back(kind, Bytes(std::string(contentBytes, 'x')), static_cast<double>(i),
                             "s");
    return json::encodeHistory(history);
}

TEST_F(VaultTest, EnforcesCapacityLimitsOnLoad) {
    const PocketVault vault(folder, key);
    const std::string capacity = "历史数据不符合容量限制。";
    constexpr std::size_t perEntry = PocketRules::maximumImageBytes;

    struct Case {
        const char* name;
        std::string plaintext;
        std::size_t loaded; // entries, or 0 when the load must fail
    };
    // Each limit is met exactly by one row and passed by another. The 1001 entries are empty, so
    // only their number can be refused. Four entries of perEntry bytes fill the total exactly;
    // five of one byte less each pass the limit for one entry and exceed only the total.
    const Case cases[] = {
        {"empty", "[]", 0},
        {"1000 entries", entriesJson(1000, 1), 1000},
        {"1001 tiny entries", entriesJson(1001, 0), 0},
        {"2 MB text passes the per-entry bound", entriesJson(1, 2'000'000), 1},
        {"an entry of exactly 8 MiB", entriesJson(1, perEntry, Kind::image), 1},
        {"an entry one byte over 8 MiB", entriesJson(1, perEntry + 1), 0},
        {"exactly 32 MiB in total", entriesJson(4, perEntry, Kind::image), 4},
        {"over 32 MiB in total", entriesJson(5, perEntry - 1, Kind::image), 0},
    };
    for (const auto& c : cases) {
        writeSealed(vault.historyURL(), key, c.plaintext);
        // The empty history also loads 0 entries, so it is told apart from the failing rows by its
        // text.
        if (c.loaded > 0 || c.plaintext == "[]") {
            EXPECT_EQ(vault.load().size(), c.loaded) << c.name;
        } else {
            EXPECT_EQ(failureOf<ToolError>([&] { vault.load(); }), capacity) << c.name;
        }
    }
}

TEST_F(VaultTest, SetsModesAndCreatesMissingParents) {
    const auto deep = temp / "a" / "b" / "Pocketwell";
    const PocketVault vault(deep, key);
    // Checked before the first save: the mode is set when the vault is made.
    EXPECT_EQ(modeOf(deep), 0700u);
    vault.save(sampleHistory());
    EXPECT_EQ(modeOf(vault.historyURL()), 0600u);

    const auto wide = temp / "wide";
    std::filesystem::create_directory(wide);
    ::chmod(wide.c_str(), 0755);
    const PocketVault tightened(wide, key);
    // A folder that already exists is narrowed from 0755 as well, and not only one that the vault
    // creates.
    EXPECT_EQ(modeOf(wide), 0700u);

    // A file that was readable by others before is replaced by a private one.
    writeAll(tightened.historyURL(), "old");
    ::chmod(tightened.historyURL().c_str(), 0644);
    tightened.save({});
    EXPECT_EQ(modeOf(tightened.historyURL()), 0600u);
}

TEST_F(VaultTest, FolderFailuresPreventTheVault) {
    writeAll(temp / "file", "x");
    // The parent of the wanted folder is a regular file, so the folder cannot be created and the
    // constructor throws.
    EXPECT_EQ(failureOf<PlatformError>([&] { PocketVault(temp / "file" / "Pocketwell", key); }),
              "路径中有一项不是文件夹。");

    test::FaultyFileSystem fs;
    // The folder can be created but its mode cannot be set. The constructor must throw here too,
    // or a vault would go on to work in a folder that others might read.
    fs.failNext(Op::setPermissions, EPERM);
    EXPECT_EQ(failureOf<PlatformError>([&] { PocketVault(folder, key, fs); }), "没有访问权限。");
}

TEST_F(VaultTest, FailedSavesLeaveThePreviousFileAndNoTemporary) {
    test::FaultyFileSystem fs;
    const PocketVault vault(folder, key, fs);
    const History first = sampleHistory();
    vault.save(first);
    const std::string before = readAll(vault.historyURL());

    History second = first;
    second.emplace_back(Kind::text, Bytes(std::string(100'000, 'n')), 5.0, "new");
    fs.failNext(Op::writeAll, ENOSPC);
    EXPECT_EQ(failureOf<PlatformError>([&] { vault.save(second); }), "磁盘空间不足。");
    EXPECT_EQ(readAll(vault.historyURL()), before);
    // Counts the names in the folder, hidden ones included: 1 is the history file alone, without a
    // temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    EXPECT_EQ(vault.load(), first);

    // The fault was used up by the failed save, and the same vault saves the same history without
    // being made anew.
    vault.save(second);
    EXPECT_EQ(vault.load(), second);
}

TEST_F(VaultTest, LargeHistoriesAreWrittenInPiecesAndReadBackWhole) {
    test::FaultyFileSystem fs;
    const PocketVault vault(folder, key, fs);
    std::string image((3u << 20) + 1, '\0');
    // i * 131 alone would repeat every 256 bytes; i >> 12 adds one more for each block of 4096, so
    // neighbouring blocks differ and mixing them up would show.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 131 + (i >> 12));
    // The large contents are one byte over 3 MiB and one byte under 1 MiB, so their ends do not
    // fall on a round boundary.
    const History history{
        PocketEntry(Kind::image, Bytes(image), 3.0, "画图"),
        PocketEntry(Kind::text, Bytes(std::string((1u << 20) - 1, 't')), 2.0, "编辑器", true),
        PocketEntry(Kind::text, Bytes(std::string("尾")), 1.0, "")};
    vault.save(history);
    EXPECT_GT(fs.calls(Op::writeAll), 4);
    EXPECT_EQ(std::filesystem::file_size(vault.historyURL()),
              json::encodeHistory(history).size() + 28);
    EXPECT_EQ(vault.load(), history);

    // A write that fails after the first pieces are out leaves the previous file.
    const std::string before = readAll(vault.historyURL());
    // The count starts here and leaves out the writes already made. That the save below fails
    // shows that even an empty history takes at least three writes.
    fs.failNth(Op::writeAll, 3, ENOSPC);
    EXPECT_EQ(failureOf<PlatformError>([&] { vault.save({}); }), "磁盘空间不足。");
    EXPECT_EQ(readAll(vault.historyURL()), before);
    EXPECT_NO_THROW(vault.save(History{history[2]}));
    // The file now holds the one short entry, so the load below can tell it from the large history
    // whose save is interrupted.
    fs.failNth(Op::writeAll, 3, ENOSPC);
    EXPECT_EQ(failureOf<PlatformError>([&] { vault.save(history); }), "磁盘空间不足。");
    EXPECT_EQ(vault.load(), History{history[2]});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(VaultTest, CopiesWorkIndependentlyOnAnotherThread) {
    const PocketVault vault(folder, key);
    const History history = sampleHistory();
    // The lambda is not mutable, so its copy of the vault is const and save has to be a const
    // method. join comes before the load, so the two threads do not use the file at the same time.
    std::thread([copy = vault, history] { copy.save(history); }).join();
    EXPECT_EQ(vault.load(), history);
}

} // namespace
} // namespace pocket
