/*
 * Filters the launch arguments down to one well-formed link and holds the latest link for the
 * page.
 */
#include "shell/deep_link.h"

#include <glib.h>

#include <cctype>

namespace vlq::shell {

std::optional<std::string> deep_link_of(const std::vector<std::string>& argv) {
  if (argv.size() != 2) return std::nullopt;
  const std::string& arg = argv[1];
  // This also rules out an embedded NUL, so the c_str() calls below see the whole argument.
  for (char c : arg)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;  // controls, blanks
  char* scheme = g_uri_parse_scheme(arg.c_str());
  if (!scheme) return std::nullopt;
  const bool ours = g_ascii_strcasecmp(scheme, kDeepLinkScheme) == 0;
  g_free(scheme);
  if (!ours || !g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) return std::nullopt;
  if (!g_uri_is_valid(arg.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
  return arg;
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  if (!current_) return std::nullopt;
  // The single stored link is wrapped as a list of one.
  return std::vector<std::string>{*current_};
}

}  // namespace vlq::shell
