// The command table: every page command by name, with its body.
#include <array>
#include <string_view>

#include "app/shell_commands.h"
#include "audio/audio_commands.h"
#include "auth/auth_commands.h"
#include "bridge/command_table.h"
#include "core/log.h"
#include "overlay/overlay_commands.h"
#include "settings/settings_commands.h"

namespace vlq {
namespace {

// An entry sets exactly one of the two bodies: a sync one returns its result, an async one is
// handed the reply and answers through it. invoke_handler tells them apart by `async` alone.
struct CommandEntry {
  std::string_view name;
  SyncCommandBody sync = nullptr;
  AsyncCommandBody async = nullptr;
};

// Fields are filled by position, so an async command needs the nullptr in the sync place. The
// order of entries carries no meaning, but names must be unique: a second entry of the same name
// would not be reached.
constexpr std::array kCommands = {
    CommandEntry{"audio_play", audio::cmd_play},
    CommandEntry{"audio_play_live", audio::cmd_play_live},
    CommandEntry{"audio_preload_next", audio::cmd_preload_next},
    CommandEntry{"audio_cancel_preload", audio::cmd_cancel_preload},
    CommandEntry{"audio_crossfade_to", audio::cmd_crossfade_to},
    CommandEntry{"audio_seek", audio::cmd_seek},
    CommandEntry{"audio_pause", audio::cmd_pause},
    CommandEntry{"audio_resume", audio::cmd_resume},
    CommandEntry{"audio_stop", audio::cmd_stop},
    CommandEntry{"audio_set_volume", audio::cmd_set_volume},
    CommandEntry{"audio_set_output_device", audio::cmd_set_output_device},
    CommandEntry{"audio_soft_fade_out", audio::cmd_soft_fade_out},
    CommandEntry{"audio_soft_fade_in", audio::cmd_soft_fade_in},
    CommandEntry{"audio_list_devices", audio::cmd_list_devices},
    CommandEntry{"audio_default_device_name", audio::cmd_default_device_name},
    CommandEntry{"set_now_playing", overlay::cmd_set_now_playing},
    CommandEntry{"clear_now_playing", overlay::cmd_clear_now_playing},
    CommandEntry{"set_play_state", overlay::cmd_set_play_state},
    CommandEntry{"set_live_state", overlay::cmd_set_live_state},
    CommandEntry{"push_volume_state", overlay::cmd_push_volume_state},
    CommandEntry{"set_overlay_config", overlay::cmd_set_overlay_config},
    CommandEntry{"overlay_server_status", overlay::cmd_overlay_server_status},
    CommandEntry{"set_control_query_state", overlay::cmd_set_control_query_state},
    CommandEntry{"get_settings", settings::cmd_get_settings},
    CommandEntry{"save_settings", settings::cmd_save_settings},
    CommandEntry{"regenerate_control_token", settings::cmd_regenerate_control_token},
    CommandEntry{"get_support_info", app::cmd_get_support_info},
    CommandEntry{"get_version", app::cmd_get_version},
    CommandEntry{"get_display_version", app::cmd_get_display_version},
    CommandEntry{"set_compact_window", app::cmd_set_compact_window},
    CommandEntry{"auth_loopback_start", nullptr, auth::cmd_auth_loopback_start},
    CommandEntry{"auth_loopback_stop", auth::cmd_auth_loopback_stop},
    CommandEntry{"twitch_http", nullptr, overlay::cmd_twitch_http},
};
// Adding or removing a command stops the build until this count is changed too.
static_assert(kCommands.size() == 33);

// Exact, case-sensitive match by linear search. The pointer leads into the constant table and
// stays valid for the life of the program; nullptr means an unknown name.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace

// Failures reach the page as rejections: an unknown name, or a std::exception thrown by either
// kind of body.
void invoke_handler(App& app, std::string_view name, const json& args, Reply reply) {
  const CommandEntry* entry = find_command(name);
  if (!entry) {
    reply(CommandReply::reject("Command " + std::string(name) + " not found"));
    return;
  }
  if (entry->async) {
    try {
      // `reply` is passed on without being moved from, because the catch below still needs it when
      // the body throws before it has answered. The body gets the raw JSON arguments.
      entry->async(app, args, reply);
    } catch (const std::exception& e) {
      reply(CommandReply::reject(e.what()));
    }
    return;
  }
  try {
    // A sync body reads its arguments through Args, which also carries the command's name.
    reply(CommandReply::resolve(entry->sync(app, Args(args, entry->name))));
  } catch (const std::exception& e) {
    reply(CommandReply::reject(e.what()));
  }
}

}  // namespace vlq
