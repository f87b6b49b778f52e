// Writes the seed corpora: documents made by the real writers plus hand-made edge cases.
// Usage: fuzz_seed_corpus <corpus folder>   (one sub-folder per fuzz target)
#include "FuzzSupport.h"

#include "core/Base64.h"
#include "core/PocketJson.h"
#include "storage/PocketVault.h"

#include <fstream>
#include <iostream>

using namespace pocket;
namespace fs = std::filesystem;

namespace {

// Binary mode and an explicit length keep zero bytes and line endings as given. A file of the same
// name is replaced.
void put(const fs::path& folder, const std::string& name, std::string_view bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Covers a fractional, a zero and a negative date, an empty source, characters JSON must escape,
// and image bytes containing zeros, hence the explicit length 16. The random id makes the output
// differ from run to run.
History sampleHistory() {
    Uuid id = Uuid::random();
    return {
        PocketEntry(PocketEntry::Kind::text, Bytes(std::string("hello")), 788918400.5, "终端",
                    true),
        PocketEntry(PocketEntry::Kind::text, Bytes(std::string("引号 \" 反斜杠 \\ 换行\n\t\x01")),
                    0.0, "", false),
        PocketEntry(PocketEntry::Kind::image,
                    Bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), -1.25e9, "图像查看器",
                    false, id),
    };
}

std::string sealedFile(const History& history, const fs::path& scratch) {
    // Both calls in main share one scratch folder; clearing it keeps the second vault from meeting
    // the first one's file.
    fs::remove_all(scratch);
    PocketVault vault(scratch, fuzz::fixedKey());
    vault.save(history);
    // Read back raw, still sealed, as the vault left it on disk.
    return FileSystem::real().readFile(vault.historyURL(), PocketVault::maximumFileBytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seed_corpus <corpus folder>\n";
        return 2;
    }
    fs::path root = argv[1];
    History history = sampleHistory();
    std::string historyJson = json::encodeHistory(history);

    fs::path h = root / "fuzz_history";
    put(h, "sample.json", historyJson);
    put(h, "empty.json", json::encodeHistory({}));
    put(h, "one.json", json::encodeHistory({history.front()}));
    // Members out of the writer's order, an unknown nested one, a huge date and an all-zero id.
    put(h, "reordered-extra-member.json",
        "[{\"pinned\":false,\"extra\":[1,{\"a\":null}],\"source\":\"x\",\"date\":1e300,"
        "\"content\":\"AA==\",\"kind\":\"text\",\"id\":\"00000000-0000-0000-0000-000000000000\"}]");
    put(h, "escaped-strings.json",
        "[{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"kind\":\"image\",\"content\":"
        "\"\\u0041A==\","
        "\"date\":-0.0,\"source\":\"\\ud83d\\ude00\\u0000\",\"pinned\":true}]");
    put(h, "missing-key.json",
        "[{\"id\":\"6BA7B810-9DAD-11D1-80B4-00C04FD430C8\",\"kind\":\"text\"}]");
    put(h, "trailing.json", "[] []");

    fs::path p = root / "fuzz_preferences";
    put(p, "defaults.json", json::encodePreferences(PocketPreferences{}));
    PocketPreferences custom;
    custom.retentionDays = 0;
    custom.itemLimit = 500;
    custom.excludedBundles = {"firefox", "org.example.密码", ""};
    put(p, "custom.json", json::encodePreferences(custom));
    put(p, "extra-member.json",
        "{\"itemLimit\":100,\"x\":{},\"excludedBundles\":[],\"retentionDays\":30}");
    put(p, "wrong-types.json",
        "{\"retentionDays\":7.5,\"itemLimit\":\"300\",\"excludedBundles\":[1]}");
    // The first number is beyond even an unsigned 64-bit integer; the second is the smallest
    // signed one.
    put(p, "huge-number.json",
        "{\"retentionDays\":99999999999999999999,\"itemLimit\":-9223372036854775808,"
        "\"excludedBundles\":[]}");

    fs::path b = root / "fuzz_base64";
    // The input length modulo three sets the padding: "f" gives "Zg==", "fo" gives "Zm8=" and
    // "foo" gives "Zm9v".
    for (std::string_view sample :
         {std::string_view(""), std::string_view("f"), std::string_view("fo"),
          std::string_view("foo"), std::string_view("foob"),
          std::string_view("\xff\xfe\x00\x01", 4)})
        put(b, "rfc4648-" + std::to_string(sample.size()) + ".txt", base64::encode(sample));
    put(b, "bad-padding.txt", "Zg=a");
    put(b, "inner-padding.txt", "Zg==Zg==");
    // '-' and '_' belong to the URL-safe alphabet; the length of four is fine, so only the
    // characters can be refused.
    put(b, "url-alphabet.txt", "-_-_");
    // "Zg==" and "Zh==" both carry the byte 'f', but 'h' is 33, which leaves the unused low bits
    // at 0001 instead of 0000.
    put(b, "nonzero-pad-bits.txt", "Zh==");

    fs::path v = root / "fuzz_vault";
    // The process id keeps two simultaneous runs out of each other's scratch folder.
    fs::path scratch = fs::temp_directory_path() / ("pocket-seed-" + std::to_string(::getpid()));
    put(v, "file-sample", "\x00" + sealedFile(history, scratch));
    // The leading zero byte is even, so the vault target takes the rest as the file's own bytes.
    put(v, "file-empty-history", std::string(1, '\0') + sealedFile({}, scratch));
    put(v, "file-short",
        std::string("\x00"
                    "short",
                    6));
    // An odd first byte: the target seals the JSON itself before loading it.
    put(v, "plain-sample", "\x01" + historyJson);
    put(v, "plain-not-array", "\x01{}");
    fs::remove_all(scratch);
    return 0;
}
