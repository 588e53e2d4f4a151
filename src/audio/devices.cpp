// The two device queries answered on the command handler's thread, without the audio thread.
#include "audio/audio_commands.h"
#include "audio/audio_output.h"

namespace vlq::audio {

json cmd_list_devices(App&, const Args&) {
  json names = json::array();
  for (auto& name : list_output_devices()) names.push_back(std::move(name));
  return names;
}

json cmd_default_device_name(App&, const Args&) {
  auto name = default_output_device_name();
  return name ? json(*name) : json(nullptr);
}

}  // namespace vlq::audio
