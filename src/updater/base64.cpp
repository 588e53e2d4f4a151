/*
 * Decodes base64 text in two passes: the first settles alphabet, length and padding, so the second
 * can turn symbols into bytes without testing them again. Text whose last symbol carries stray
 * bits is refused too, which leaves one accepted spelling for each byte string. decode_base64_text
 * adds a UTF-8 check on the result and reports the two kinds of failure under different error
 * kinds.
 */
#include "updater/base64.h"

#include <array>

namespace vlq::updater {
namespace {

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  // -1 marks bytes outside the alphabet. '=' keeps it too, so the decoder must test for '=' before
  // it looks a byte up.
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::variant<std::string, std::string> base64_decode(std::string_view text) {
  using R = std::variant<std::string, std::string>;
  // Symbols up to the first '=', then only '=' may follow.
  std::size_t symbols = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      symbols = i;
      break;
    }
    if (kTable[c] < 0) return R(std::in_place_index<1>, invalid_symbol(c, i));
  }
  // A symbol after padding is blamed on the first '=', not on itself: "AB=C" reports byte 61 at
  // offset 2.
  for (std::size_t i = symbols; i < text.size(); ++i)
    if (text[i] != '=') return R(std::in_place_index<1>, invalid_symbol(static_cast<unsigned char>(text[symbols]), symbols));
  const std::size_t remainder = symbols % 4;
  if (remainder == 1) return R(std::in_place_index<1>, "Invalid input length: " + std::to_string(symbols));
  const std::size_t padding = text.size() - symbols;
  // The padding must fill the last group of four: 2 symbols need "==", 3 need "=", and a full
  // group needs none, which is what the outer % 4 gives for remainder 0.
  if (padding != (4 - remainder) % 4) return R(std::in_place_index<1>, std::string("Invalid padding"));

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Old bits fall off the top of the unsigned accumulator; at most 12 low bits are still needed
    // at this point.
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over from the last symbol must be zero in the canonical form.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // Example: "QQ==" gives 'A', but "QR==" leaves 1 in the four spare bits and is refused with
    // byte 82, offset 1.
    const std::size_t last = symbols - 1;
    return R(std::in_place_index<1>,
             "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                 std::to_string(last) + ".");
  }
  return R(std::in_place_index<0>, std::move(out));
}

bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, min = 0x10000;
    else return false;
    if (i + len > n) return false;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4.
    std::uint32_t cp = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The minimum catches overlong forms, such as E0 80 80, which would yield 0 in three bytes.
    // Surrogates are not characters in UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

Result<std::string> decode_base64_text(const std::string& text) {
  auto bytes = base64_decode(text);
  if (bytes.index() == 1) return make_error(ErrorKind::Base64Decode, std::get<1>(bytes));
  if (!is_utf8(std::get<0>(bytes))) return make_error(ErrorKind::SignatureNotText, text);
  return std::get<0>(std::move(bytes));
}

}  // namespace vlq::updater
