#pragma once
// Standard base64 (RFC 4648 alphabet, canonical '=' padding, nothing else allowed: no line
// breaks, no spaces), and the decoding of a text whose bytes must be UTF-8.
#include <string>
#include <string_view>
#include <variant>

#include "updater/errors.h"

namespace vlq::updater {

// The bytes, or the decoder's message: "Invalid symbol {byte}, offset {offset}.", "Invalid
// input length: {length}", "Invalid last symbol {byte}, offset {offset}." or "Invalid padding".
std::variant<std::string, std::string> base64_decode(std::string_view text);
// The bytes held by the first alternative; the second is an error message.
inline bool decoded(const std::variant<std::string, std::string>& r) { return r.index() == 0; }

// True when `bytes` are valid UTF-8.
bool is_utf8(std::string_view bytes);

// The decoded text, or Base64Decode (the decoder's message) or SignatureNotText (quoting `text`).
Result<std::string> decode_base64_text(const std::string& text);

}  // namespace vlq::updater
