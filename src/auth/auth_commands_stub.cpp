// Placeholder until the sign-in redirect receiver lands.
#include "auth/auth_commands.h"

namespace vlq::auth {
void cmd_auth_loopback_start(App&, json, Reply reply) {
  reply(CommandReply::reject(not_built_text("auth_loopback_start", "sign-in receiver")));
}
json cmd_auth_loopback_stop(App&, const Args&) { return nullptr; }
}  // namespace vlq::auth
