/*
 * Wires the program together at start-up and handles what the page sends or leaves behind.
 * setup_app loads the settings, starts the audio thread, publishes the shared states on the App
 * and then starts what uses them: the overlay server if enabled, the event listeners, the tray and
 * the media controls. Audio events flow through the listeners into the overlay hub, and console
 * events become log lines. on_page_gone clears the same shared states when the page is replaced.
 */
#include "app/setup.h"

#include <system_error>

#include "audio/audio_output.h"
#include "audio/audio_thread.h"
#include "auth/auth_loopback.h"
#include "core/log.h"
#include "mpris/media_controls.h"
#include "overlay/overlay_hub.h"
#include "overlay/overlay_server.h"
#include "settings/settings_store.h"
#include "shell/shell.h"

namespace vlq::app {

void setup_app(App& app, audio::CommandReceiver receiver, const std::function<void()>& install_tray) {
  // The sign-in receiver's state starts empty (normally registered by run(); set here when not).
  if (!app.auth_loopback) app.auth_loopback = std::make_shared<AuthLoopback>();
  auto hub = overlay::overlay_hub_new();
  auto store = settings::load_settings();
  // A copy taken once: the overlay configuration, port, server switch and output device used below
  // are those of start-up, whatever the store holds later.
  const settings::Settings loaded = settings::current_settings(*store);
  overlay::load_overlay_configs(*hub, loaded.current);
  const auto port = loaded.port;
  const bool server_enabled = loaded.server_enabled;
  try {
    audio::start_audio_thread(app, std::move(receiver), loaded.audio.output_device);
  } catch (const std::system_error& e) {
    // Failing to start the thread ends start-up with the shell's own error type; other exceptions
    // pass through as they are.
    throw shell::FatalError(std::string("failed to spawn thread: ") + e.code().message());
  }
  auto control_query = std::make_shared<ControlQueryStore>();
  app.hub = hub;
  app.settings = store;
  app.control_query = control_query;
  if (server_enabled) {
    overlay::OverlayServerState server;
    // A plain pointer, so the App has to outlive the server.
    server.app = &app;
    server.hub = hub;
    server.qs = control_query;
    // The settings store's own cells, read afresh on every control request.
    server.control = overlay::ControlCells{[cell = store->control_enabled()] { return cell->get(); },
                                           [cell = store->control_token()] { return cell->get(); }};
    overlay::overlay_server_run(app, std::move(server), port);
  }
  // The listeners hold the hub themselves and do not go through `app.hub`.
  app.events().listen("audio-playing", [hub](const std::string&) { overlay::on_audio_playing(*hub); });
  app.events().listen("audio-progress",
                      [hub](const std::string& payload) { overlay::on_audio_progress(*hub, payload); });
  for (const char* event : {"audio-ended", "audio-stopped"})
    app.events().listen(event, [hub](const std::string&) { overlay::on_audio_stopped(*hub); });
  app.events().listen("js-console", on_js_console);
  install_tray();
  // Missing media controls are not fatal: the error is logged and the program runs on.
  if (auto error = mpris::smtc_register(app)) log::err("[VLQSMTC] init failed: " + *error);
  log::out("[VLQLibrary v1.0.11] Started - audio via SDL2/" + audio::output_driver_name() +
           ", MPRIS + control API up");
}

namespace {

// Escapes C0 controls, DEL, the C1 controls (U+0080..U+009F) and the line and paragraph
// separators; keeps everything else as is.
std::string escape_controls(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a plain char may be negative from 0x80 up and would then pass the `< 0x20`
    // test, breaking UTF-8 text apart.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      // One hex digit per half byte: 0x1b becomes \x1b.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      const auto code = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xf];
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // U+2028 and U+2029, which some log viewers break lines at.
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      // With the loop's own step this passes all three bytes of the separator.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

// Each state is checked first, so the call also works when one has not been set.
void on_page_gone(App& app) {
  log::out("[VLQLibrary] The page was replaced: playback stopped");
  if (app.audio) {
    // The sender is shared, so it is used under its mutex; the lock ends with this block, before
    // the hub is touched.
    std::lock_guard lock(app.audio->mutex);
    app.audio->sender.send(audio::Stop{});  // a closed channel has nothing playing either
  }
  if (app.hub) app.hub->clear();
  if (app.control_query) app.control_query->replace(json::object());
  // The media controls forget the page's track too, through the event the page itself sends
  // when it stops for good: with no track loaded they show Stopped.
  app.events().emit("smtc-track-update", json{{"title", ""}, {"artist", ""}, {"genre", ""}, {"duration", 0}});
}

// Accepts an object or a two-element array: {"level":"warn","msg":"hi"} and ["warn","hi"] both
// give "[JS:warn] hi". Other members of the object are ignored; anything else gives nullopt.
std::optional<std::string> js_console_line(const std::string& payload_json) {
  // A repeated member makes the payload unreadable; the parser alone would keep the last one.
  bool repeated = false;
  bool seen_level = false;
  bool seen_msg = false;
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    // Depth 1 is the outermost object, so equal names inside nested values do not count.
    if (event == json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      // Any other key binds to `repeated` itself, which the address test below then leaves alone.
      // For level, x, level the first sets `seen_level`, x changes nothing and the third sets
      // `repeated`.
      bool& seen = key == "level" ? seen_level : key == "msg" ? seen_msg : repeated;
      if (&seen != &repeated) {
        if (seen) repeated = true;
        seen = true;
      }
    }
    // Keeps the element; false would drop it from the result.
    return true;
  };
  // The last argument turns exceptions off: bad JSON comes back as a discarded value.
  const json payload = json::parse(payload_json, check, false);
  if (payload.is_discarded() || repeated) return std::nullopt;
  const json* level = nullptr;
  const json* msg = nullptr;
  if (payload.is_object()) {
    auto l = payload.find("level");
    auto m = payload.find("msg");
    if (l == payload.end() || m == payload.end()) return std::nullopt;
    level = &*l;
    msg = &*m;
  } else if (payload.is_array() && payload.size() == 2) {
    level = &payload[0];
    msg = &payload[1];
  } else {
    return std::nullopt;
  }
  // Checked before the get calls below, which throw on other types.
  if (!level->is_string() || !msg->is_string()) return std::nullopt;
  // Both parts come from the payload, so both are escaped and the result stays on one log line.
  return "[JS:" + escape_controls(level->get<std::string>()) + "] " + escape_controls(msg->get<std::string>());
}

// A payload that cannot be read is dropped without a log line.
void on_js_console(const std::string& payload_json) {
  if (auto line = js_console_line(payload_json)) log::out(*line);
}

}  // namespace vlq::app
