/*
 * Builds the policy text by joining fixed directives with the script hashes and the two font hosts
 * from the build configuration.
 */
#include "shell/csp.h"

#include "build_config.h"

namespace vlq::shell {

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string script_src = "script-src 'self' 'unsafe-inline'";
  for (const auto& hash : script_hashes) {
    // Hashes are joined on unchanged, so each must arrive already in its single quotes.
    script_src += ' ';
    script_src += hash;
  }
  return std::string("default-src 'self'; ") + script_src +
         "; style-src 'self' 'unsafe-inline' " + build::kFontCssHost + "; font-src " +
         build::kFontFileHost +
         "; connect-src 'self' http: https: ws: wss:; img-src 'self' data: http: https:;"
         " media-src http: https:; frame-src http://127.0.0.1:* http://localhost:*;";
}

}  // namespace vlq::shell
