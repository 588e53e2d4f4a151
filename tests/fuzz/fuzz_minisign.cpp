// Fuzz target: the signature check of a downloaded package with remote and configured text: the
// input is "<public-key text>\n<signature text>\n<package bytes>". The base64 decoding of both
// texts, the minisign key and signature parsers and the verification must answer success or one
// of their errors, never crash; a text that decodes is the UTF-8 its bytes are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/base64.h"
#include "updater/minisign.h"

using namespace vlq::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = input.find('\n');
  const auto second = first == std::string_view::npos ? first : input.find('\n', first + 1);
  const std::string key(input.substr(0, first));
  const std::string signature(first == std::string_view::npos ? std::string_view() : input.substr(first + 1, second - first - 1));
  const std::string_view bytes = second == std::string_view::npos ? std::string_view() : input.substr(second + 1);

  // base64 alone: a decoded text is UTF-8, and a failure is one of the decoder's messages.
  for (const auto& text : {key, signature}) {
    const auto raw = base64_decode(text);
    auto as_text = decode_base64_text(text);
    if (as_text && (!decoded(raw) || !is_utf8(as_text.value()) || as_text.value() != std::get<0>(raw))) std::abort();
  }
  (void)verify_update_signature(bytes, signature, key);
  return 0;
}
