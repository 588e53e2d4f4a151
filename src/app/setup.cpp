#include "app/setup.h"

#include "audio/audio_thread.h"
#include "core/log.h"
#include "mpris/media_controls.h"
#include "overlay/overlay_hub.h"
#include "settings/settings_store.h"

namespace vlq::app {

void setup_app(App& app, audio::CommandReceiver receiver, const std::function<void()>& install_tray) {
  auto hub = overlay::overlay_hub_new();
  auto store = settings::load_settings();
  const settings::Settings loaded = settings::current_settings(*store);
  overlay::load_overlay_configs(*hub, loaded.current);
  const auto port = loaded.port;
  const bool server_enabled = loaded.server_enabled;
  audio::start_audio_thread(app, std::move(receiver), loaded.audio.output_device);
  auto control_query = std::make_shared<ControlQueryStore>();
  app.hub = hub;
  app.settings = store;
  app.control_query = control_query;
  if (server_enabled) overlay::overlay_server_run(app, port);
  app.events().listen("audio-playing", [hub](const std::string&) { overlay::on_audio_playing(*hub); });
  app.events().listen("audio-progress",
                      [hub](const std::string& payload) { overlay::on_audio_progress(*hub, payload); });
  app.events().listen("js-console", on_js_console);
  install_tray();
  if (auto error = mpris::smtc_register(app)) log::err("[VLQSMTC] init failed: " + *error);
  log::out("[VLQLibrary v1.0.11] Started - audio via SDL2/" + std::string("SDL") +
           ", MPRIS + control API up");
}

void on_js_console(const std::string&) {}

}  // namespace vlq::app
