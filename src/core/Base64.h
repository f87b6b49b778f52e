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

// The same decoding in two steps, for a caller that owns the memory: the size `text` decodes
// to (nothing when its length is not a multiple of four), then the bytes written to `out`,
// which holds that many. decodeInto answers false for every text decode() refuses; `out` may
// then hold part of the bytes.
std::optional<std::size_t> decodedSize(std::string_view text);
bool decodeInto(std::string_view text, unsigned char* out);

} // namespace pocket::base64
