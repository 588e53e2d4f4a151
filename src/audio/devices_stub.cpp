// Placeholder until the output layer lands: no devices are known.
#include "audio/audio_commands.h"

namespace vlq::audio {
json cmd_list_devices(App&, const Args&) { return json::array(); }
json cmd_default_device_name(App&, const Args&) { return nullptr; }
}  // namespace vlq::audio
