#include "mpris/media_controls.h"

#include "core/log.h"
#include "mpris/media_payloads.h"
#include "mpris/mpris_player.h"

namespace vlq::mpris {

std::optional<std::string> smtc_register(App& app) {
  if (!app.shell().window("main")) return std::string("main window not found");
  auto started = MprisPlayer::start(app);
  if (auto* error = std::get_if<std::string>(&started)) return *error;
  auto player = std::get<std::shared_ptr<MprisPlayer>>(std::move(started));

  // The listeners own the player: it stays on the bus as long as the application's event bus
  // lives. Unreadable payloads are passed over without a word.
  app.events().listen("smtc-track-update", [player](const std::string& payload) {
    if (auto track = read_track_payload(payload)) player->show_track(*track);
  });
  app.events().listen("smtc-play-state", [player](const std::string& payload) {
    if (auto status = read_play_state(payload)) player->set_status(*status);
  });
  // The page reports no play state when a track simply starts, so the engine's report that
  // audio plays sets the status too; otherwise the desktop would show Stopped during playback
  // and the play/pause key would send play instead of pause.
  app.events().listen("audio-playing", [player](const std::string&) { player->set_status(PlaybackStatus::playing); });
  // Likewise a track that ran out with nothing after it, or an engine that was stopped, plays no
  // more: it shows paused while the page keeps a track loaded, stopped when none is.
  for (const char* event : {"audio-ended", "audio-stopped"})
    app.events().listen(event, [player](const std::string&) { player->set_status(PlaybackStatus::stopped); });

  log::out("[VLQSMTC] MPRIS media controls registered");
  return std::nullopt;
}

}  // namespace vlq::mpris
