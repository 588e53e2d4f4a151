#pragma once
// Absolute URLs (Boost.URL) and the placeholders of endpoint texts.
#include <string>
#include <string_view>
#include <variant>

#include <boost/url/url.hpp>

namespace vlq::updater {

// The URL with its scheme and host in lower case, or the parser's message ("relative URL
// without a base" for a text without a scheme).
std::variant<boost::urls::url, std::string> parse_absolute_url(std::string_view text);

// True for the loopback hosts: 127.0.0.0/8, ::1 and localhost.
bool is_loopback_host(const boost::urls::url& url);

struct PlaceholderValues {
  std::string current_version;  // already percent-encoded (encode_version_text)
  std::string target;
  std::string arch;
  std::string bundle_type;
};

// Replaces "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D" and
// "%7B%7Bbundle_type%7D%7D", then the same four in braces, each time every occurrence, in this
// order. The values are inserted as they are.
std::string fill_placeholders(std::string text, const PlaceholderValues& values);

// The version text with bytes 0-31, 127, '+' and bytes from 128 up percent-encoded.
std::string encode_version_text(std::string_view version);

}  // namespace vlq::updater
