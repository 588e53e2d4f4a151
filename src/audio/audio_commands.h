#pragma once
// Page commands of the audio engine: the 13 that post an AudioCommand, and the device queries.
#include "bridge/command_table.h"

namespace vlq::audio {

json cmd_play(App& app, const Args& args);
json cmd_play_live(App& app, const Args& args);
json cmd_preload_next(App& app, const Args& args);
json cmd_cancel_preload(App& app, const Args& args);
json cmd_crossfade_to(App& app, const Args& args);
json cmd_seek(App& app, const Args& args);
json cmd_pause(App& app, const Args& args);
json cmd_resume(App& app, const Args& args);
json cmd_stop(App& app, const Args& args);
json cmd_set_volume(App& app, const Args& args);
json cmd_set_output_device(App& app, const Args& args);
json cmd_soft_fade_out(App& app, const Args& args);
json cmd_soft_fade_in(App& app, const Args& args);
json cmd_list_devices(App& app, const Args& args);
json cmd_default_device_name(App& app, const Args& args);

}  // namespace vlq::audio
