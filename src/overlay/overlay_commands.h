/*
 * Declares the overlay command handlers: those that take Args return their JSON result directly,
 * while the one that takes a Reply returns nothing and answers through it.
 */
#pragma once
#include "bridge/command_table.h"

namespace vlq::overlay {
json cmd_set_now_playing(App& app, const Args& args);
json cmd_clear_now_playing(App& app, const Args& args);
json cmd_set_play_state(App& app, const Args& args);
json cmd_set_live_state(App& app, const Args& args);
json cmd_push_volume_state(App& app, const Args& args);
json cmd_set_overlay_config(App& app, const Args& args);
json cmd_overlay_server_status(App& app, const Args& args);
json cmd_set_control_query_state(App& app, const Args& args);
void cmd_twitch_http(App& app, json args, Reply reply);
}  // namespace vlq::overlay
