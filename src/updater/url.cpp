/*
 * Checks and normalises absolute URLs, recognises loopback hosts and fills the placeholders in URL
 * texts. parse_absolute_url puts the host in lower case, which the exact name match in
 * is_loopback_host relies on. A version has to pass through encode_version_text before it reaches
 * fill_placeholders, which does no encoding itself.
 */
#include "updater/url.h"

#include <boost/url/parse.hpp>

namespace vlq::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a value that contains its own marker is not
  // expanded again. `from` must not be empty: it would match at every position and the loop would
  // not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool has_scheme(std::string_view text) {
  // Text before the first colon must look like a scheme: "localhost:80/x" passes with the scheme
  // "localhost", "1a:b" fails on its first character.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

std::variant<boost::urls::url, std::string> parse_absolute_url(std::string_view text) {
  if (!has_scheme(text)) return std::string("relative URL without a base");
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return "invalid URL: " + parsed.error().message();
  // The parse result only views `text`; this copy owns its characters, so the returned URL may
  // outlive the argument.
  boost::urls::url url(*parsed);
  url.normalize_scheme();
  if (url.has_authority()) {
    std::string host(url.encoded_host());
    bool changed = false;
    for (auto& c : host)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a'), changed = true;
    if (changed) url.set_encoded_host(host);
  }
  return url;
}

bool is_loopback_host(const boost::urls::url& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return url.encoded_host() == "localhost";
    default:
      return false;
  }
}

std::string fill_placeholders(std::string text, const PlaceholderValues& v) {
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", v.current_version);
  replace_all(text, "%7B%7Btarget%7D%7D", v.target);
  replace_all(text, "%7B%7Barch%7D%7D", v.arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", v.bundle_type);
  replace_all(text, "{{current_version}}", v.current_version);
  replace_all(text, "{{target}}", v.target);
  replace_all(text, "{{arch}}", v.arch);
  replace_all(text, "{{bundle_type}}", v.bundle_type);
  return text;
}

std::string encode_version_text(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    const auto c = static_cast<unsigned char>(ch);
    // "1.0.0+5" becomes "1.0.0%2B5". The unsigned value keeps bytes from 128 up positive for the
    // shifts below.
    if (c < 32 || c == 127 || c == '+' || c >= 128) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace vlq::updater
