// The strict RFC 4648 decoder: decoding never reads out of bounds, what it accepts has the
// length the text implies and is the canonical encoding of its bytes, and every encoding of
// arbitrary bytes decodes back to them.
#include "FuzzSupport.h"

#include "core/Base64.h"

using namespace pocket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::bytes(data, size);

    if (std::optional<std::string> decoded = base64::decode(input)) {
        if (input.size() % 4 != 0)
            fuzz::fail("accepted a length that is not a multiple of four");
        std::size_t padding = 0;
        if (!input.empty() && input.back() == '=')
            padding = input[input.size() - 2] == '=' ? 2 : 1;
        if (decoded->size() != input.size() / 4 * 3 - padding)
            fuzz::fail("decoded length does not match the text");
        if (input.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
            std::string_view::npos)
            fuzz::fail("accepted a character outside the standard alphabet");
        // Strict decoding accepts only the canonical text, pad bits zero (RFC 4648 3.5).
        if (base64::encode(*decoded) != input)
            fuzz::fail("accepted a text that is not the canonical encoding of its bytes");
    }

    std::string encoded = base64::encode(input);
    std::optional<std::string> back = base64::decode(encoded);
    if (!back || *back != input)
        fuzz::fail("encoded bytes do not decode back");
    return 0;
}
