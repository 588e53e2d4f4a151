#pragma once
// The content-security policy sent with every embedded page file. GTK-free.
#include <span>
#include <string>
#include <string_view>

namespace vlq::shell {

// The policy with one 'sha256-…' source per embedded script file appended to script-src. Because
// script-src then carries hashes, the web view ignores its 'unsafe-inline' for scripts: inline
// script blocks and inline event-handler attributes do not run; inline styles still do.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

}  // namespace vlq::shell
