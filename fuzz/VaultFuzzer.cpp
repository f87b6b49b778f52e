// The whole vault open path under a fixed key. The first byte chooses what the rest is:
// even, the history file's bytes as they lie on disk (framing, sizes, the GCM check); odd, a
// plaintext that is sealed first, so the fuzzer reaches the reader and the vault's own checks
// behind a valid tag.
#include "FuzzSupport.h"

#include "storage/PocketVault.h"

using namespace pocket;

namespace {

const std::filesystem::path folder = "/pocket-fuzz";

std::string sealed(std::string_view plaintext) {
    constexpr std::string_view nonce("fuzz-nonce12", 12);
    return std::string(nonce) + PocketVault::seal(fuzz::fixedKey(), nonce, plaintext);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view rest = fuzz::bytes(data + 1, size - 1);
    fuzz::MemoryFileSystem fs;
    PocketVault vault(folder, fuzz::fixedKey(), fs);
    fs.put(vault.historyURL(), (data[0] & 1) ? sealed(rest) : std::string(rest));
    try {
        History history = vault.load();
        if (history.size() > PocketVault::maximumEntries)
            fuzz::fail("loaded more entries than the vault allows");
    } catch (const ToolError&) { // PlatformError included
    }
    return 0;
}
