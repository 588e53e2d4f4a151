#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_command.h"
#include "bridge/app.h"

namespace vlq::audio {

struct EngineOptions {
  // "seek-diagnostics.log" in the application's local data folder; none: seeks are not logged.
  std::optional<std::filesystem::path> seek_log_path;
  // How long opening a stream may wait for the response head and the first decodable bytes.
  long stream_head_timeout_ms = 15'000;
  // A playing stream or a download whose server sends nothing for this long (while the engine
  // wants bytes) fails; the track then ends where its data ends.
  long stream_stall_timeout_ms = 30'000;
  long download_stall_timeout_ms = 30'000;
  // A preload or crossfade download that trickles (fewer bytes per second than this, on average
  // over the window) fails like a stalled one.
  long download_min_bytes_per_s = 4096;
  long download_min_speed_window_ms = 20'000;
  // How long the page may wait in silence for a crossfade target after the outgoing track ran
  // dry: then the crossfade fails, and the page moves on.
  long crossfade_dry_wait_ms = 10'000;
  // A playing stream whose bytes come slower than it plays: after this much silence for want of
  // bytes the page is told that it stalls (`audio-stalled`), and once it has played without a gap
  // for stream_recover_ms that it flows again. When over stream_starve_timeout_ms it has played
  // less than it has been silent, the track (or the live stream) fails with `audio-error`.
  long stream_stall_report_ms = 1'000;
  long stream_recover_ms = 1'000;
  long stream_starve_timeout_ms = 10'000;
};

// The engine's defaults, with the seek log in $XDG_DATA_HOME/com.velquist.library/.
EngineOptions default_engine_options();

// Starts the detached audio thread, which owns `receiver` from now on. Throws std::system_error
// when the thread cannot be created.
void start_audio_thread(App& app, CommandReceiver receiver, std::optional<std::string> output_device);
void start_audio_thread(App& app, CommandReceiver receiver, std::optional<std::string> output_device,
                        EngineOptions options);

// The audio thread's body; returns when no output can be opened at start or every sender is gone.
void audio_thread_loop(App& app, CommandReceiver receiver, std::optional<std::string> output_device,
                       EngineOptions options);

// Keeps only the newest Play, Seek and PreloadNext of a batch (other messages keep their order)
// and logs one line per thinned kind. Audio thread.
void coalesce_audio_commands(std::vector<AudioCommand>& batch);

}  // namespace vlq::audio
