#pragma once
// The audio thread's state and its handling of every message. Only the audio thread touches an
// Engine; the output thread shares sinks, end flags and the spectrum queue with it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "audio/audio_command.h"
#include "audio/audio_output.h"
#include "audio/audio_thread.h"
#include "audio/fft_tap.h"
#include "audio/mp3_decoder.h"
#include "audio/seek_worker.h"
#include "bridge/app.h"
#include "core/channel.h"

namespace vlq::audio {

struct ChainFlow;
struct ChainSettings;

template <class T, std::size_t I = 0>
constexpr std::size_t variant_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, AudioCommand>, T>)
    return I;
  else
    return variant_index<T, I + 1>();
}

// One message per download thread. Failures carry their URL too, so a late failure of a stale
// download is never taken for the failure of the one the engine waits for.
struct DownloadResult {
  std::string url;
  bool ok = false;
  std::vector<std::uint8_t> bytes;
  double duration_hint = 0;
  std::optional<std::uint64_t> declared_length;
  std::string error;
};

class Engine {
 public:
  using Clock = std::chrono::steady_clock;

  Engine(App& app, std::unique_ptr<Output> output, EngineOptions options);
  // Called when a seek or download finishes on its own thread, so the audio thread collects the
  // result at once (the command channel's waker). Before the first command.
  void set_waker(std::function<void()> waker);
  // Whether anything moves with time: a track playing, paused or opening, a fade, a crossfade
  // waiting or running, a seek or download out. When not, only a command or a finished worker
  // (which wakes the thread) can give the engine work, so its cycle may rest.
  bool busy() const;
  ~Engine();

  void handle(AudioCommand message);
  // Everything a cycle does after its messages: results, open in progress, ramps, end, progress.
  void tick();
  // True after a fault that ends the audio thread (a download thread could not be started).
  bool failed() const { return failed_; }

 private:
  struct SoftFade {
    bool fade_in = false;
    float duration_s = 0;
    float from_volume = 0;
    float to_volume = 0;
    Clock::time_point fade_start;
  };
  // A stream being opened: the server's head and the first decodable bytes are awaited across
  // cycles, so commands keep working while a server hangs.
  struct PendingOpen {
    // Restart: a Play that was still opening when the output changed, opened again on the new
    // device; it starts like a Play but fails like a Switch.
    enum class Kind { Play, Live, Switch, Restart } kind = Kind::Play;
    std::string url;
    float gain = 1.0f;
    std::shared_ptr<EndFlag> end_flag;
    std::unique_ptr<Mp3Decoder> decoder;
    Clock::time_point deadline;
    double resume_pos = 0;  // Switch: where the track resumes, seconds
    bool announce = true;   // emit audio-playing once it plays
  };

  void on(Play m);
  void on(PlayLive m);
  void on(PreloadNext m);
  void on(CancelPreload m);
  void on(CrossfadeTo m);
  void on(Seek m);
  void on(Pause m);
  void on(Resume m);
  void on(Stop m);
  void on(SetVolume m);
  void on(SetOutputDevice m);
  void on(SoftFadeOut m);
  void on(SoftFadeIn m);

  void cancel_seek();
  void stop_sinks();
  // Forgets every track: the opening stream, both sinks, their end flags and any crossfade.
  void drop_tracks();
  std::shared_ptr<Sink> new_standby_sink();
  void start_open(PendingOpen::Kind kind, std::string url, float gain, std::shared_ptr<EndFlag> end_flag,
                  std::optional<std::uint64_t> range_from, double resume_pos, bool announce = true);
  void advance_open();
  void finish_open(PendingOpen open);
  void fail_open(const PendingOpen& open, bool input_failed, const std::string& text);

  void start_download(const std::string& url, double duration_hint);
  void take_download_results();
  void on_download(DownloadResult result);
  void take_seek_results();
  void crossfade_step();
  bool start_crossfade();
  void crossfade_failed(const std::string& url, const std::string& text);
  void emit_seek_result(std::uint64_t request_id, const std::string& url, const char* status, bool with_position);

  void soft_fade_step();
  // Follows what the current chain gives the output: its silence while its stream brings no
  // bytes holds the play clock, is reported as a stall, and past its bound fails the track.
  void flow_step();
  void fail_starved(double played_s, double window_s);
  // The current chain from now on (its flow counted from zero, no silence owed by the clock).
  void adopt_flow(std::shared_ptr<ChainFlow> flow);
  void report_stall(const std::string& url);
  void end_stall();
  ChainSettings chain_settings(float gain, std::shared_ptr<EndFlag> end_flag, std::shared_ptr<ChainFlow> flow) const;
  void end_check();
  void dry_wait_step();
  void progress_step();
  void emit_fft();

  double position(Clock::time_point now) const;
  void emit_progress(double pos);
  void emit_play_failed(const std::string& url, const std::string& text, const char* stage);

  App& app_;
  EngineOptions options_;
  std::shared_ptr<FftFrameQueue> fft_ = std::make_shared<FftFrameQueue>();
  // On while someone takes `audio-fft` (the page's visualiser, while it draws): the taps work only then.
  std::shared_ptr<SpectrumSwitch> spectrum_ = std::make_shared<SpectrumSwitch>(false);

  // audio thread only
  std::unique_ptr<Output> output_;
  float master_volume_ = 0.7f;
  std::shared_ptr<Sink> sink_a_, sink_b_;
  std::shared_ptr<EndFlag> ended_a_, ended_b_;
  std::optional<std::string> current_url_;
  double track_dur_ = 0;
  float current_gain_ = 1.0f;
  SharedBytes current_bytes_;
  std::optional<std::uint64_t> current_length_;
  bool is_live_ = false;
  std::optional<Clock::time_point> play_start_;
  bool paused_ = false;
  // A track that started while paused has not been announced with audio-playing yet; Resume
  // announces it.
  bool announce_owed_ = false;
  std::optional<Clock::time_point> paused_since_;
  Clock::duration paused_total_{0};
  // The current chain's flow (and the incoming one's during a crossfade) and the counts already
  // taken from it. The play clock does not run through the silence it plays for want of bytes.
  std::shared_ptr<ChainFlow> flow_a_, flow_b_;
  std::uint64_t flow_played_seen_ = 0;
  std::uint64_t flow_starved_seen_ = 0;
  // The clock stands while the chain's pulls run short (like a pause): since when it stands now,
  // and for how long it stood before.
  std::optional<Clock::time_point> starved_since_;
  Clock::duration starved_total_{0};
  // The last position reported for the current chain: the silence is counted a callback's worth
  // at a time, so the clock could step back a little; a report never does.
  double reported_floor_ = 0;
  // A run of underruns: from the first one until the chain has played for a while without one.
  struct Starving {
    Clock::time_point since;  // start of the window judged
    Clock::time_point last;   // the latest underrun
    std::uint64_t played = 0;   // frames played in the window
    std::uint64_t starved = 0;  // frames of silence in the window
  };
  std::optional<Starving> starving_;
  // The URL an `audio-stalled` with stalled true was sent for, until its stalled false.
  std::optional<std::string> stalled_url_;
  Clock::time_point last_progress_;
  std::optional<SoftFade> soft_fade_;
  std::optional<PendingOpen> opening_;
  bool failed_ = false;
  // Set when the current track's chain ran dry while a crossfade target was still waiting, so
  // that a failed crossfade can still tell the page the track has ended.
  bool ended_while_waiting_ = false;
  Clock::time_point ran_dry_at_;  // when ended_while_waiting_ was set
  SeekWorker seek_worker_;
  std::optional<Receiver<DownloadResult>> downloads_;
  std::optional<Sender<DownloadResult>> download_sender_;
  std::function<void()> waker_;

  // preload and crossfade
  std::optional<std::string> preload_url_;
  SharedBytes preload_bytes_;
  std::optional<std::uint64_t> preload_length_;
  std::optional<std::string> inflight_url_;
  struct XfadeTarget {
    std::string url;
    double duration_hint = 0;
    float gain = 1.0f;
  };
  std::optional<XfadeTarget> xfade_target_;
  std::optional<Clock::time_point> xfade_start_;
  std::optional<std::string> xfade_url_;
  double xfade_dur_ = 0;
  float xfade_gain_ = 1.0f;
  SharedBytes xfade_bytes_;
  std::optional<std::uint64_t> xfade_length_;

  // seeking
  struct PendingSeek {
    std::string url;
    std::uint64_t request_id = 0;
  };
  std::optional<PendingSeek> pending_seek_;
};

}  // namespace vlq::audio
