#pragma once
// Placeholder until the overlay hub lands.
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/app.h"
#include "core/json_util.h"

namespace vlq {

class OverlayHub {};
class ControlQueryStore {};

namespace overlay {
std::shared_ptr<OverlayHub> overlay_hub_new();
void load_overlay_configs(OverlayHub& hub, const json& current);
void on_audio_playing(OverlayHub& hub);
void on_audio_progress(OverlayHub& hub, const std::string& payload_json);
// Starts the overlay and control server on the runtime; returns at once.
void overlay_server_run(App& app, std::uint16_t port);
}  // namespace overlay

}  // namespace vlq
