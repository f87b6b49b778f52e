#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pocket::base64 {

// Standard alphabet with "=" padding and no line breaks (RFC 4648 section 4).
std::string encode(std::string_view bytes);
void encodeAppend(std::string_view bytes, std::string& out);

// Strict RFC 4648 decoding: standard alphabet only, length a multiple of four, padding
// only at the end, no white space, and padded-over bits zero (section 3.5), so each byte
// string has one accepted text. Answers nothing for any other input.
std::optional<std::string> decode(std::string_view text);

} // namespace pocket::base64
