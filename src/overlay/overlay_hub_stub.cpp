/*
 * Supplies do-nothing bodies for the hub's functions: the hub is default-built, while configs,
 * audio events and server start are ignored.
 */
#include "overlay/overlay_hub.h"

namespace vlq::overlay {
std::shared_ptr<OverlayHub> overlay_hub_new() { return std::make_shared<OverlayHub>(); }
void load_overlay_configs(OverlayHub&, const json&) {}
void on_audio_playing(OverlayHub&) {}
void on_audio_progress(OverlayHub&, const std::string&) {}
void overlay_server_run(App&, std::uint16_t) {}
}  // namespace vlq::overlay
