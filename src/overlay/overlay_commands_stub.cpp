// Placeholder until the overlay hub lands.
#include "overlay/overlay_commands.h"

namespace vlq::overlay {
namespace {
// Never returns, which lets the JSON handlers below do without a return statement.
[[noreturn]] void not_built(const Args& a) { throw CommandError(not_built_text(a.command(), "overlay hub")); }
}  // namespace
// These definitions have the same signatures as those in overlay_commands.cpp, so a program can
// link only one of the two sources.
json cmd_set_now_playing(App&, const Args& a) { not_built(a); }
json cmd_clear_now_playing(App&, const Args& a) { not_built(a); }
json cmd_set_play_state(App&, const Args& a) { not_built(a); }
json cmd_set_live_state(App&, const Args& a) { not_built(a); }
json cmd_push_volume_state(App&, const Args& a) { not_built(a); }
json cmd_set_overlay_config(App&, const Args& a) { not_built(a); }
json cmd_overlay_server_status(App&, const Args& a) { not_built(a); }
json cmd_set_control_query_state(App&, const Args& a) { not_built(a); }
void cmd_twitch_http(App&, json, Reply reply) {
  // This handler returns void, so the refusal goes through the reply instead of an exception.
  reply(CommandReply::reject(not_built_text("twitch_http", "Twitch HTTP client")));
}
}  // namespace vlq::overlay
