// The history plaintext reader: any bytes must give a history or a PlatformError, the padded
// and unpadded paths must agree, and whatever it accepts must survive a write and a re-read.
#include "FuzzSupport.h"

#include "core/PocketJson.h"

#include <cstring>
#include <memory>
#include <optional>

using namespace pocket;

namespace {

std::optional<History> decode(std::string_view text, std::size_t capacity) {
    try {
        return json::decodeHistory(text, capacity);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::bytes(data, size);
    std::optional<History> unpadded = decode(input, input.size());

    // The in-place path reads from a buffer with the reader's padding after the text.
    constexpr std::size_t padding = 64;
    auto buffer = std::make_unique<char[]>(size + padding);
    std::memcpy(buffer.get(), data, size);
    std::memset(buffer.get() + size, 0, padding);
    std::optional<History> padded = decode(std::string_view(buffer.get(), size), size + padding);

    if (unpadded.has_value() != padded.has_value())
        fuzz::fail("padded and unpadded readers disagree on acceptance");
    if (!unpadded)
        return 0;
    if (*unpadded != *padded)
        fuzz::fail("padded and unpadded readers disagree on the history");

    std::string written = json::encodeHistory(*unpadded);
    std::optional<History> reread = decode(written, written.size());
    if (!reread)
        fuzz::fail("the writer produced a document the reader refuses");
    if (*reread != *unpadded)
        fuzz::fail("history changed across a write and a re-read");
    return 0;
}
