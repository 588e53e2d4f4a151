/*
 * Turns the page's audio commands into messages for the audio thread. A handler reads its
 * arguments by name into a message struct and passes it to post, which sends it under the handle's
 * mutex. The null answer means only that the message was queued: playback changes later, when the
 * audio thread takes it.
 */
#include "audio/audio_commands.h"

#include "audio/audio_command.h"

namespace vlq::audio {
namespace {

// Posts one message on the audio thread's channel; the call never waits for the audio thread.
json post(App& app, AudioCommand command) {
  // Tested before the lock, since the mutex lives inside the handle; a missing handle gives the
  // same error as a closed channel.
  if (!app.audio) throw CommandError("sending on a closed channel");
  std::lock_guard lock(app.audio->mutex);
  // The send fails once the receiver is gone, for example after the audio thread found no output
  // to open.
  if (!app.audio->sender.send(std::move(command))) throw CommandError("sending on a closed channel");
  return nullptr;
}

}  // namespace

json cmd_play(App& app, const Args& a) {
  Play m;
  m.url = a.string("url");
  m.duration_hint = a.f64("durationHint");
  // Without a gain the track plays at factor 1.0, unchanged.
  m.gain = a.opt_f32("gain").value_or(1.0f);
  return post(app, std::move(m));
}

json cmd_play_live(App& app, const Args& a) { return post(app, PlayLive{a.string("url")}); }

json cmd_preload_next(App& app, const Args& a) {
  PreloadNext m;
  m.url = a.string("url");
  m.duration_hint = a.f64("durationHint");
  return post(app, std::move(m));
}

json cmd_cancel_preload(App& app, const Args&) { return post(app, CancelPreload{}); }

json cmd_crossfade_to(App& app, const Args& a) {
  CrossfadeTo m;
  m.url = a.string("url");
  m.duration_hint = a.f64("durationHint");
  m.gain = a.opt_f32("gain").value_or(1.0f);
  return post(app, std::move(m));
}

json cmd_seek(App& app, const Args& a) {
  Seek m;
  m.pos = a.f64("pos");
  m.request_id = a.u64("requestId");
  m.url = a.string("url");
  return post(app, std::move(m));
}

json cmd_pause(App& app, const Args&) { return post(app, Pause{}); }
json cmd_resume(App& app, const Args&) { return post(app, Resume{}); }
json cmd_stop(App& app, const Args&) { return post(app, Stop{}); }
json cmd_set_volume(App& app, const Args& a) { return post(app, SetVolume{a.f32("volume")}); }
// An absent name stays absent in the message and selects the system's default device.
json cmd_set_output_device(App& app, const Args& a) { return post(app, SetOutputDevice{a.opt_string("name")}); }
json cmd_soft_fade_out(App& app, const Args& a) { return post(app, SoftFadeOut{a.f32("duration")}); }
json cmd_soft_fade_in(App& app, const Args& a) { return post(app, SoftFadeIn{a.f32("duration")}); }

}  // namespace vlq::audio
