// The page's commands of the overlay hub, the control-query store and the Twitch relay.
#include "overlay/overlay_commands.h"

#include <thread>

#include "overlay/overlay_hub.h"
#include "overlay/twitch_http.h"

namespace vlq::overlay {
namespace {

OverlayHub& hub_of(App& app) {
  if (!app.hub) throw CommandError("overlay hub is not running");
  return *app.hub;
}

}  // namespace

// `stopped`: the page stands on the track without playing it (a start that failed), so no sound
// will announce it and it is shown at once; otherwise it is staged.
json cmd_set_now_playing(App& app, const Args& a) {
  auto& hub = hub_of(app);
  auto track = a.record("track", read_track_info);
  if (a.opt_boolean("stopped").value_or(false)) hub.show_stopped(std::move(track));
  else hub.stage_track(std::move(track));
  return nullptr;
}

json cmd_clear_now_playing(App& app, const Args&) {
  hub_of(app).clear();
  return nullptr;
}

json cmd_set_play_state(App& app, const Args& a) {
  auto& hub = hub_of(app);
  hub.set_playing(a.boolean("playing"));
  return nullptr;
}

json cmd_set_live_state(App& app, const Args& a) {
  auto& hub = hub_of(app);
  const bool live = a.boolean("live");
  auto track = a.opt_record("track", read_track_info);
  hub.set_live(live, std::move(track));
  return nullptr;
}

json cmd_push_volume_state(App& app, const Args& a) {
  auto& hub = hub_of(app);
  const double volume = a.f64("volume");
  const bool muted = a.boolean("muted");
  hub.set_volume(volume, muted);
  return nullptr;
}

json cmd_set_overlay_config(App& app, const Args& a) {
  auto& hub = hub_of(app);
  auto name = a.string("overlay");
  auto config = a.value("config");
  hub.set_config(std::move(name), std::move(config));
  return nullptr;
}

json cmd_overlay_server_status(App& app, const Args&) {
  return snapshot_status_value(hub_of(app).snapshot());
}

json cmd_set_control_query_state(App& app, const Args& a) {
  auto state = a.value("state");
  if (!app.control_query) throw CommandError("control-query store is not running");
  app.control_query->replace(std::move(state));
  return nullptr;
}

void cmd_twitch_http(App&, json args, Reply reply) {
  // The request blocks (up to its time limit), so it runs on a thread of its own rather than on a
  // runtime worker, where a stalled Twitch server would hold up the overlay server's connections.
  // The arguments are decoded there too.
  std::thread([args = std::move(args), reply = std::move(reply)] {
    try {
      const Args a(args, "twitch_http");
      TwitchHttpRequest request;
      request.method = a.string("method");
      request.url = a.string("url");
      request.headers = a.string_map("headers");
      request.body = a.opt_string("body");
      request.form = a.opt_string_map("form");
      auto result = twitch_http_request(request);
      if (auto* error = std::get_if<std::string>(&result)) {
        reply(CommandReply::reject(std::move(*error)));
        return;
      }
      auto& answer = std::get<TwitchHttpAnswer>(result);
      reply(CommandReply::resolve(
          json{{"status", answer.status}, {"body", std::move(answer.body)}, {"json", std::move(answer.json_body)}}));
    } catch (const std::exception& e) {
      reply(CommandReply::reject(e.what()));
    }
  }).detach();
}

}  // namespace vlq::overlay
