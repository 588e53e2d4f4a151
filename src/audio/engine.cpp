#include "audio/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

#include "audio/chain.h"
#include "audio/engine_log.h"
#include "core/json_util.h"

namespace vlq::audio {
namespace {

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::duration<double>>(d).count();
}

float seconds_f(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::duration<float>>(d).count();
}

// A clock offset for a position, however large (a duration hint or a seek target may be absurd):
// clamped to 10^9 s (about 31 years), far inside the clock's range, so the conversion and the
// subtraction from now never overflow.
std::chrono::steady_clock::duration from_seconds(double s) {
  constexpr double kMaxOffsetSeconds = 1e9;
  if (!(s > 0)) return {};  // NaN too
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(s, kMaxOffsetSeconds)));
}

// The length a track is reported with: the one the service gave when it is a length (finite,
// positive, at most a day, as the page takes it), otherwise the one its audio tells (0: unknown).
double track_length(double hint, std::optional<double> decoded) {
  constexpr double kMaxHintSeconds = 24 * 3600.0;
  if (std::isfinite(hint) && hint > 0 && hint <= kMaxHintSeconds) return hint;
  return decoded && std::isfinite(*decoded) && *decoded > 0 ? *decoded : 0;
}

std::string debug_form(const std::optional<std::string>& s) {
  if (!s) return "None";
  std::string out = "Some(\"";
  for (char c : *s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\")";
}

}  // namespace

Engine::Engine(App& app, std::unique_ptr<Output> output, EngineOptions options)
    : app_(app),
      options_(std::move(options)),
      output_(std::move(output)),
      last_progress_(Clock::now()),
      seek_worker_(options_.seek_log_path) {
  auto [tx, rx] = make_channel<DownloadResult>();
  downloads_.emplace(std::move(rx));
  download_sender_.emplace(std::move(tx));
}

void Engine::set_waker(std::function<void()> waker) {
  waker_ = waker;
  seek_worker_.set_waker(std::move(waker));
}

bool Engine::busy() const {
  return play_start_ || opening_ || soft_fade_ || xfade_start_ || xfade_target_ || pending_seek_ ||
         ended_while_waiting_ || ended_a_ || ended_b_ || is_live_ || inflight_url_ || starving_ || stalled_url_;
}

Engine::~Engine() {
  opening_.reset();
  stop_sinks();
  output_.reset();
}

void Engine::handle(AudioCommand message) {
  std::visit(
      [this](auto&& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Play> || std::is_same_v<T, PlayLive> || std::is_same_v<T, Stop> ||
                      std::is_same_v<T, SetOutputDevice>)
          cancel_seek();
        on(std::move(m));
      },
      std::move(message));
}

void Engine::tick() {
  take_seek_results();
  take_download_results();
  advance_open();
  crossfade_step();
  if (!xfade_start_) soft_fade_step();
  end_check();
  dry_wait_step();
  flow_step();
  progress_step();
  emit_fft();
  output_->mixer().collect_garbage();
}

// ---- helpers -----------------------------------------------------------------------------------

void Engine::cancel_seek() {
  seek_worker_.cancel();
  if (!pending_seek_) return;
  const auto seek = std::move(*pending_seek_);
  pending_seek_.reset();
  emit_seek_result(seek.request_id, seek.url, "cancelled", false);
}

void Engine::emit_seek_result(std::uint64_t request_id, const std::string& url, const char* status, bool with_position) {
  json payload = {{"request_id", request_id}, {"track_id", url}, {"status", status}};
  if (with_position) {
    payload["pos"] = position(Clock::now());
    payload["dur"] = track_dur_;
  }
  app_.events().emit("audio-seek-result", payload);
}

void Engine::stop_sinks() {
  if (sink_a_) sink_a_->stop();
  if (sink_b_) sink_b_->stop();
  sink_a_.reset();
  sink_b_.reset();
}

void Engine::drop_tracks() {
  opening_.reset();
  announce_owed_ = false;
  stop_sinks();
  ended_a_.reset();
  ended_b_.reset();
  adopt_flow(nullptr);
  flow_b_.reset();
  xfade_url_.reset();
  xfade_bytes_.reset();
  xfade_target_.reset();
}

std::shared_ptr<Sink> Engine::new_standby_sink() {
  auto sink = output_->mixer().create_sink();
  sink->set_volume(0.0f);
  return sink;
}

double Engine::position(Clock::time_point now) const {
  if (!play_start_) return 0;
  auto played = now - *play_start_;
  auto paused = paused_total_ + starved_total_;
  if (paused_since_) paused += now - *paused_since_;
  if (starved_since_) paused += now - *starved_since_;
  const double pos = seconds(played - paused);
  if (!(pos > 0)) return 0;
  // A track never reports a position past its length (a last block of silence, or a hint a little
  // short of the decoded audio, would otherwise carry the clock beyond it).
  if (!is_live_ && track_dur_ > 0 && pos > track_dur_) return track_dur_;
  return pos;
}

ChainSettings Engine::chain_settings(float gain, std::shared_ptr<EndFlag> end_flag,
                                     std::shared_ptr<ChainFlow> flow) const {
  ChainSettings cs;
  cs.gain = gain;
  cs.end_flag = std::move(end_flag);
  cs.fft = fft_;
  cs.output_rate = output_->mixer().sample_rate();
  cs.spectrum = spectrum_;
  cs.flow = std::move(flow);
  return cs;
}

void Engine::emit_progress(double pos) {
  app_.events().emit("audio-progress", json{{"track_id", current_url_.value_or("")}, {"pos", pos}, {"dur", track_dur_}});
}

void Engine::emit_play_failed(const std::string& url, const std::string& text, const char* stage) {
  app_.events().emit("audio-error", json{{"track_id", url}, {"message", text}, {"stage", stage}});
}

// ---- opening streams ---------------------------------------------------------------------------

void Engine::start_open(PendingOpen::Kind kind, std::string url, float gain, std::shared_ptr<EndFlag> end_flag,
                        std::optional<std::uint64_t> range_from, double resume_pos, bool announce) {
  HttpSettings settings;
  settings.stall_timeout_ms = options_.stream_stall_timeout_ms;
  settings.range_from = range_from;
  PendingOpen open;
  open.kind = kind;
  open.url = std::move(url);
  open.gain = gain;
  open.end_flag = std::move(end_flag);
  open.deadline = Clock::now() + std::chrono::milliseconds(options_.stream_head_timeout_ms);
  open.resume_pos = resume_pos;
  open.announce = announce;
  std::unique_ptr<StreamInput> input;
  try {
    input = StreamInput::open(open.url, settings);
  } catch (const std::system_error& e) {
    // No reader thread: a fault of the audio thread, as for a download thread.
    engine_log::err(std::string("[VLQv1.0.5] failed to spawn thread: ") + e.code().message());
    failed_ = true;
    return;
  }
  auto decoder = Mp3Decoder::from_stream(std::move(input));
  if (!decoder) {
    fail_open(open, false, decoder.error());
    return;
  }
  open.decoder = decoder.take();
  opening_ = std::move(open);
  advance_open();  // a fast server may already have answered
}

void Engine::advance_open() {
  if (!opening_) return;
  switch (opening_->decoder->probe()) {
    case Mp3Decoder::Probe::Ready: {
      PendingOpen open = std::move(*opening_);
      opening_.reset();
      finish_open(std::move(open));
      return;
    }
    case Mp3Decoder::Probe::Failed: {
      PendingOpen open = std::move(*opening_);
      opening_.reset();
      fail_open(open, open.decoder->probe_failed_in_input(), open.decoder->probe_error());
      return;
    }
    case Mp3Decoder::Probe::NeedMore:
      if (Clock::now() >= opening_->deadline) {
        PendingOpen open = std::move(*opening_);
        opening_.reset();
        fail_open(open, true,
                  "no audio from the server within " + std::to_string(options_.stream_head_timeout_ms / 1000) + " s");
      }
      return;
  }
}

void Engine::finish_open(PendingOpen open) {
  using Kind = PendingOpen::Kind;
  const auto declared = open.decoder->declared_length();
  // A resumed track keeps its length; a fresh one is measured when the service's is none.
  const bool fresh = open.kind == Kind::Play || open.kind == Kind::Restart;
  const auto decoded = fresh ? open.decoder->length_seconds() : std::nullopt;
  auto flow = std::make_shared<ChainFlow>();
  auto chain = make_chain(std::move(open.decoder), chain_settings(open.gain, open.end_flag, flow));
  if (!chain) {
    fail_open(open, false, chain.error());
    return;
  }
  auto sink = output_->mixer().create_sink();
  sink->set_volume(master_volume_);
  if (paused_) sink->pause();
  sink->append(chain.take());
  const auto now = Clock::now();
  sink_a_ = std::move(sink);
  ended_a_ = open.end_flag;
  adopt_flow(std::move(flow));
  current_url_ = open.url;
  paused_since_ = paused_ ? std::optional(now) : std::nullopt;
  paused_total_ = Clock::duration{0};
  switch (open.kind) {
    case Kind::Play:
    case Kind::Restart:
      current_length_ = declared;
      track_dur_ = track_length(track_dur_, decoded);
      play_start_ = now;
      // The worker fetches the track meanwhile, so that a first seek finds its bytes.
      if (!current_bytes_) seek_worker_.submit(0, open.url, 0, nullptr);
      break;
    case Kind::Live:
      current_length_.reset();
      play_start_ = now;
      break;
    case Kind::Switch:
      play_start_ = now - from_seconds(open.resume_pos);
      last_progress_ = now;
      emit_progress(open.resume_pos);
      break;
  }
  // A pause that arrived while the stream was opening holds: the page already shows it. The
  // announcement is then owed, and Resume makes it.
  if (open.announce) {
    if (paused_) announce_owed_ = true;
    else app_.events().emit("audio-playing", nullptr);
  }
}

void Engine::fail_open(const PendingOpen& open, bool input_failed, const std::string& text) {
  using Kind = PendingOpen::Kind;
  switch (open.kind) {
    case Kind::Play:
      engine_log::err("[VLQv1.0.1] Play error: " + text);
      break;
    case Kind::Live:
      engine_log::err("[VLQLibrary] Live stream error: " + text);
      break;
    case Kind::Switch:
    case Kind::Restart:
      engine_log::err(std::string(input_failed ? "[VLQv1.0.4] Switch stream: " : "[VLQv1.0.4] Switch decoder: ") + text);
      break;
  }
  play_start_.reset();
  emit_play_failed(open.url, text, open.kind == Kind::Play ? "play" : open.kind == Kind::Live ? "live" : "switch");
}

// ---- messages ----------------------------------------------------------------------------------

void Engine::on(Play m) {
  drop_tracks();
  soft_fade_.reset();
  track_dur_ = m.duration_hint;
  current_bytes_.reset();
  sink_b_ = new_standby_sink();
  auto end_flag = std::make_shared<EndFlag>(false);

  // Whatever the outcome, the new track's settings hold from here on.
  xfade_start_.reset();
  paused_ = false;
  paused_since_.reset();
  paused_total_ = Clock::duration{0};
  is_live_ = false;
  current_gain_ = m.gain;
  play_start_.reset();

  ended_while_waiting_ = false;

  if (preload_url_ && *preload_url_ == m.url && preload_bytes_) {
    SharedBytes bytes = std::move(preload_bytes_);
    const auto length = preload_length_;
    preload_bytes_.reset();
    preload_url_.reset();
    preload_length_.reset();
    if (bytes->size() <= kMaxTrackBytes) current_bytes_ = bytes;
    engine_log::out("[VLQv1.0.5] Play (preloaded): " + url_for_log(m.url));
    auto decoder = Mp3Decoder::from_memory(bytes);
    if (!decoder) {
      engine_log::err("[VLQv1.0.5] Preloaded decode: " + decoder.error());
      emit_play_failed(m.url, decoder.error(), "play");
      return;
    }
    auto decoded = decoder.take();
    track_dur_ = track_length(m.duration_hint, decoded->length_seconds());
    auto flow = std::make_shared<ChainFlow>();
    auto chain = make_chain(std::move(decoded), chain_settings(m.gain, end_flag, flow));
    if (!chain) {
      engine_log::err("[VLQv1.0.1] Sink error: " + chain.error());
      emit_play_failed(m.url, chain.error(), "play");
      return;
    }
    auto sink = output_->mixer().create_sink();
    sink->set_volume(master_volume_);
    sink->append(chain.take());
    current_length_ = length;
    sink_a_ = std::move(sink);
    ended_a_ = std::move(end_flag);
    adopt_flow(std::move(flow));
    current_url_ = m.url;
    if (!current_bytes_) seek_worker_.submit(0, m.url, 0, nullptr);
    play_start_ = Clock::now();
    app_.events().emit("audio-playing", nullptr);
    return;
  }

  preload_bytes_.reset();
  preload_url_.reset();
  preload_length_.reset();
  engine_log::out("[VLQv1.0.5] Play (fresh HTTP): " + url_for_log(m.url));
  start_open(PendingOpen::Kind::Play, std::move(m.url), m.gain, std::move(end_flag), std::nullopt, 0);
}

void Engine::on(PlayLive m) {
  drop_tracks();
  current_bytes_.reset();
  soft_fade_.reset();
  preload_url_.reset();
  preload_bytes_.reset();
  track_dur_ = 0;
  engine_log::out("[VLQLibrary] PlayLive (stream): " + url_for_log(m.url));
  is_live_ = true;
  paused_ = false;
  paused_since_.reset();
  paused_total_ = Clock::duration{0};
  current_gain_ = 1.0f;
  xfade_start_.reset();
  preload_length_.reset();
  play_start_.reset();
  ended_while_waiting_ = false;
  start_open(PendingOpen::Kind::Live, std::move(m.url), 1.0f, nullptr, std::nullopt, 0);
}

void Engine::on(PreloadNext m) {
  if ((preload_url_ && *preload_url_ == m.url) || (inflight_url_ && *inflight_url_ == m.url)) return;
  inflight_url_ = m.url;
  start_download(m.url, m.duration_hint);
}

void Engine::on(CancelPreload) {
  // A crossfade target awaited in silence is given up: so is its stall.
  if (xfade_target_ && stalled_url_ && *stalled_url_ == xfade_target_->url) end_stall();
  inflight_url_.reset();
  preload_url_.reset();
  preload_bytes_.reset();
  preload_length_.reset();
  xfade_target_.reset();
  ended_while_waiting_ = false;
}

void Engine::on(CrossfadeTo m) {
  // A stream still opening has no position to fade from yet; the page only crossfades near an end.
  if (pending_seek_ || xfade_start_ || xfade_target_ || opening_) return;
  if (preload_url_ && *preload_url_ == m.url && preload_bytes_) {
    engine_log::out("[VLQv1.0.5] Crossfade pending (preloaded ready): " + url_for_log(m.url));
  } else if (inflight_url_ && *inflight_url_ == m.url) {
    engine_log::out("[VLQv1.0.5] Crossfade pending (preload in flight): " + url_for_log(m.url));
  } else {
    inflight_url_ = m.url;
    start_download(m.url, m.duration_hint);
    if (failed_) return;
    engine_log::out("[VLQv1.0.5] Crossfade pending (downloading): " + url_for_log(m.url));
  }
  xfade_target_ = XfadeTarget{m.url, m.duration_hint, m.gain};
  ended_while_waiting_ = false;
}

void Engine::on(Seek m) {
  const bool accepted = !xfade_target_ && !xfade_start_ && !is_live_ && !opening_ && current_url_ &&
                        *current_url_ == m.url && std::isfinite(m.pos) && track_dur_ > 0;
  if (!accepted) {
    emit_seek_result(m.request_id, m.url, "cancelled", false);
    return;
  }
  if (sink_b_) sink_b_->stop();
  sink_b_.reset();
  ended_b_.reset();
  xfade_url_.reset();
  xfade_bytes_.reset();
  xfade_target_.reset();
  soft_fade_.reset();
  if (sink_a_) sink_a_->set_volume(master_volume_);
  const double target = std::min(std::max(track_dur_ - 0.5, 0.0), std::max(m.pos, 0.0));
  pending_seek_ = PendingSeek{m.url, m.request_id};
  seek_worker_.submit(m.request_id, m.url, target, current_bytes_);
}

void Engine::on(Pause) {
  if (paused_) return;
  if (sink_a_) sink_a_->pause();
  // A pause during a ramp holds the whole player: the incoming track stands too, and the ramp
  // waits where it is.
  if (xfade_start_ && sink_b_) sink_b_->pause();
  paused_ = true;
  paused_since_ = Clock::now();
  // From here the pause holds the clock.
  if (starved_since_) {
    starved_total_ += *paused_since_ - *starved_since_;
    starved_since_.reset();
  }
}

void Engine::on(Resume) {
  if (!paused_) return;
  paused_ = false;
  if (sink_a_) sink_a_->play();
  if (xfade_start_ && sink_b_) sink_b_->play();
  if (paused_since_) {
    const auto pause = Clock::now() - *paused_since_;
    paused_total_ += pause;
    paused_since_.reset();
    if (xfade_start_) *xfade_start_ += pause;
    // A pause is neither flow nor underrun: a run of underruns resumes where it stood.
    if (starving_) {
      starving_->since += pause;
      starving_->last += pause;
    }
  }
  if (announce_owed_) {
    announce_owed_ = false;
    app_.events().emit("audio-playing", nullptr);
  }
}

void Engine::on(Stop) {
  drop_tracks();
  preload_url_.reset();
  preload_bytes_.reset();
  inflight_url_.reset();
  current_bytes_.reset();
  soft_fade_.reset();
  xfade_start_.reset();
  current_url_.reset();
  play_start_.reset();
  paused_ = false;
  paused_since_.reset();
  current_length_.reset();
  is_live_ = false;
  ended_while_waiting_ = false;
  engine_log::out("[VLQv1.0.1] Stopped");
  // Whoever mirrors the engine (the overlays' state, the media controls) shows it stopped, even
  // when the page that asked is gone.
  app_.events().emit("audio-stopped", nullptr);
}

void Engine::on(SetVolume m) {
  float v = m.volume;
  if (!(v >= 0.0f)) v = 0.0f;  // NaN too
  if (v > 1.0f) v = 1.0f;
  master_volume_ = v;
  if (!xfade_start_ && !soft_fade_ && sink_a_) sink_a_->set_volume(master_volume_);
}

void Engine::on(SoftFadeOut m) {
  SoftFade f;
  f.fade_in = false;
  f.duration_s = m.duration_s;
  f.from_volume = sink_a_ ? sink_a_->volume() : master_volume_;
  f.to_volume = 0.0f;
  f.fade_start = Clock::now();
  soft_fade_ = f;
}

void Engine::on(SoftFadeIn m) {
  SoftFade f;
  f.fade_in = true;
  f.duration_s = m.duration_s;
  f.from_volume = sink_a_ ? sink_a_->volume() : 0.0f;
  f.to_volume = master_volume_;
  f.fade_start = Clock::now();
  soft_fade_ = f;
}

void Engine::on(SetOutputDevice m) {
  engine_log::out("[VLQv1.0.4] Switching audio output to " + debug_form(m.name));
  const auto now = Clock::now();
  // A track whose stream is still opening has no position yet: it is reopened from its start.
  const bool was_opening = opening_.has_value();
  // A Play still opening has not started: on the new device it starts as that Play would have,
  // with its own length (not the previous track's) and the warm-up fetch for seeking.
  const bool restart_play = was_opening && opening_->kind == PendingOpen::Kind::Play;
  std::optional<std::string> url = current_url_;
  float gain = current_gain_;
  if (opening_) {
    url = opening_->url;
    gain = opening_->gain;
  }
  // Only a track that is playing (or paused, or still opening) is carried over: one that has
  // ended, or whose Play failed, is not restarted on the new device.
  if (!was_opening && !play_start_) url.reset();
  const double pos = was_opening ? 0.0 : position(now);
  const double dur = track_dur_;
  // A crossfade pending or running is dropped: the old track resumes, and the page is told that
  // the target will not come (an audio-playing now would make it follow the target).
  std::optional<std::string> dropped_target;
  if (xfade_start_ && xfade_url_) dropped_target = xfade_url_;
  else if (xfade_target_) dropped_target = xfade_target_->url;
  ended_while_waiting_ = false;
  drop_tracks();
  preload_url_.reset();
  preload_bytes_.reset();

  auto opened = open_output_device(m.name);
  if (!opened) {
    engine_log::err("[VLQv1.0.4] Output switch failed: " + opened.error() + " \u2014 keeping old");
    if (dropped_target) emit_play_failed(*dropped_target, "the crossfade was cancelled by an output switch", "crossfade");
    soft_fade_.reset();
    xfade_start_.reset();
    preload_length_.reset();
    xfade_length_.reset();
    return;
  }
  output_ = opened.take();
  sink_b_ = new_standby_sink();
  soft_fade_.reset();
  xfade_start_.reset();
  preload_length_.reset();
  xfade_length_.reset();
  if (dropped_target) emit_play_failed(*dropped_target, "the crossfade was cancelled by an output switch", "crossfade");
  if (!url) return;

  double resume = 0;
  if (dur > 0) resume = std::min(pos, std::max(dur - 0.5, 0.0));
  std::optional<std::uint64_t> range_from;
  if (dur > 0 && current_length_ && !was_opening) {
    const double k = std::floor(resume / dur * static_cast<double>(*current_length_));
    if (k >= 1) range_from = k >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(k);
  }
  current_gain_ = gain;
  play_start_.reset();
  // The live stream is reopened from its start (its duration is 0, so it resumes at 0).
  if (restart_play) current_length_.reset();
  start_open(restart_play ? PendingOpen::Kind::Restart : PendingOpen::Kind::Switch, *url, is_live_ ? 1.0f : gain,
             is_live_ ? nullptr : std::make_shared<EndFlag>(false), range_from, resume, !dropped_target);
}

// ---- downloads, crossfade and seek results -----------------------------------------------------

void Engine::start_download(const std::string& url, double duration_hint) {
  HttpSettings settings;
  settings.stall_timeout_ms = options_.download_stall_timeout_ms;
  settings.min_bytes_per_s = options_.download_min_bytes_per_s;
  settings.min_speed_window_ms = options_.download_min_speed_window_ms;
  settings.max_body_bytes = kMaxTrackBytes;
  try {
    std::thread([tx = Sender<DownloadResult>(*download_sender_), wake = waker_, url, duration_hint,
                 settings]() mutable {
      auto outcome = download_whole(url, settings);
      DownloadResult r;
      r.url = url;
      r.duration_hint = duration_hint;
      if (outcome.download) {
        r.ok = true;
        r.bytes = std::move(outcome.download->bytes);
        r.declared_length = outcome.download->declared_length;
      } else {
        r.error = outcome.failure.text;
      }
      // Dropped silently when the audio thread has gone.
      if (tx.send(std::move(r)) && wake) wake();
    }).detach();
  } catch (const std::system_error& e) {
    engine_log::err(std::string("[VLQv1.0.5] failed to spawn thread: ") + e.code().message());
    failed_ = true;
  }
}

void Engine::take_download_results() {
  DownloadResult r;
  while (downloads_->try_recv(r) == RecvStatus::Value) on_download(std::move(r));
}

void Engine::on_download(DownloadResult r) {
  if (!r.ok) {
    engine_log::err("[VLQv1.0.5] Preload failed: " + r.error);
    if (inflight_url_ && *inflight_url_ == r.url) inflight_url_.reset();
    if (xfade_target_ && xfade_target_->url == r.url) crossfade_failed(r.url, r.error);
    return;
  }
  const bool wanted = inflight_url_ && *inflight_url_ == r.url;
  const bool target = xfade_target_ && xfade_target_->url == r.url;
  // The waiting crossfade target's bytes are never replaced by another preload.
  const bool holds_target = xfade_target_ && preload_url_ && *preload_url_ == xfade_target_->url && preload_bytes_;
  if ((!wanted && !target) || (holds_target && !target)) {
    engine_log::out("[VLQv1.0.5] Discarded stale preload: " + url_for_log(r.url));
    return;
  }
  const std::size_t size = r.bytes.size();
  preload_bytes_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(r.bytes));
  preload_url_ = r.url;
  preload_length_ = r.declared_length;
  if (wanted) inflight_url_.reset();
  engine_log::out("[VLQv1.0.5] Preloaded: " + url_for_log(r.url) + " (" + std::to_string(size) + " bytes)" +
                  (target ? " [pending xfade target]" : ""));
  if (target && !opening_) start_crossfade();
}

void Engine::crossfade_failed(const std::string& url, const std::string& text) {
  if (xfade_target_ && xfade_target_->url == url) xfade_target_.reset();
  end_stall();
  emit_play_failed(url, text, "crossfade");
  // The outgoing track already ran dry while the target was awaited; its end was not acted on by
  // the page then, so it is told again now that no crossfade will come.
  if (ended_while_waiting_) {
    ended_while_waiting_ = false;
    app_.events().emit("audio-ended", nullptr);
  }
}

bool Engine::start_crossfade() {
  // A target that arrives during a pause waits for Resume: the ramp never starts under a pause.
  if (paused_ || xfade_start_ || !xfade_target_ || !preload_url_ || *preload_url_ != xfade_target_->url || !preload_bytes_)
    return false;
  SharedBytes buffer = std::move(preload_bytes_);
  preload_bytes_.reset();
  preload_url_.reset();
  const XfadeTarget target = *xfade_target_;
  xfade_target_.reset();
  xfade_bytes_ = buffer->size() <= kMaxTrackBytes ? buffer : nullptr;
  auto end_flag = std::make_shared<EndFlag>(false);
  auto decoder = Mp3Decoder::from_memory(buffer);
  if (!decoder) {
    engine_log::err("[VLQv1.0.1] Xfade decode (" + std::to_string(buffer->size()) + " bytes): " + decoder.error());
    xfade_bytes_.reset();
    xfade_url_.reset();
    crossfade_failed(target.url, decoder.error());
    return false;
  }
  auto decoded = decoder.take();
  const double length = track_length(target.duration_hint, decoded->length_seconds());
  auto flow = std::make_shared<ChainFlow>();
  auto chain = make_chain(std::move(decoded), chain_settings(target.gain, end_flag, flow));
  if (!chain) {
    engine_log::err("[VLQv1.0.1] Xfade sink B: " + chain.error());
    xfade_bytes_.reset();
    crossfade_failed(target.url, chain.error());
    return false;
  }
  ended_b_ = end_flag;
  flow_b_ = std::move(flow);
  end_stall();  // the awaited track is here
  if (!sink_b_) sink_b_ = new_standby_sink();
  sink_b_->append(chain.take());
  xfade_url_ = target.url;
  xfade_dur_ = length;
  xfade_gain_ = target.gain;
  xfade_length_ = preload_length_;
  preload_length_.reset();
  soft_fade_.reset();
  xfade_start_ = Clock::now();
  engine_log::out("[VLQv1.0.5] Crossfade started \u2192 target=" + url_for_log(target.url));
  return true;
}

void Engine::crossfade_step() {
  if (paused_) return;  // the ramp holds with the pause
  if (!xfade_start_) {
    if (opening_ || !start_crossfade()) return;
  }
  const auto now = Clock::now();
  float t = seconds_f(now - *xfade_start_) / 3.0f;
  if (t > 1.0f) t = 1.0f;
  const float angle = t * 1.5707964f;
  // A soft fade asked for during the ramp (the fade before a pause, and back in after it) scales
  // both tracks.
  float level = master_volume_;
  if (soft_fade_) {
    const SoftFade& f = *soft_fade_;
    float ft = f.duration_s > 0 ? seconds_f(now - f.fade_start) / f.duration_s : 1.0f;
    if (!(ft >= 0.0f)) ft = 0.0f;
    if (ft > 1.0f) ft = 1.0f;
    level *= f.fade_in ? ft : 1.0f - ft;
  }
  if (sink_a_) sink_a_->set_volume(std::cos(angle) * level);
  if (sink_b_) sink_b_->set_volume(std::sin(angle) * level);
  if (t < 1.0f) return;
  // A soft fade still running goes on over the incoming track alone, from where it stands.
  if (soft_fade_) {
    soft_fade_->from_volume = soft_fade_->fade_in ? 0.0f : master_volume_;
    if (soft_fade_->fade_in) soft_fade_->to_volume = master_volume_;
  }

  if (sink_a_) sink_a_->stop();
  sink_a_ = std::move(sink_b_);
  sink_b_.reset();
  if (sink_a_) sink_a_->set_volume(master_volume_);
  current_bytes_ = std::move(xfade_bytes_);
  xfade_bytes_.reset();
  current_url_ = std::move(xfade_url_);
  xfade_url_.reset();
  track_dur_ = xfade_dur_;
  ended_a_ = std::move(ended_b_);
  ended_b_.reset();
  adopt_flow(std::move(flow_b_));
  flow_b_.reset();
  play_start_ = now - std::chrono::seconds(3);
  sink_b_ = new_standby_sink();
  char dur[64];
  std::snprintf(dur, sizeof dur, "%.1f", track_dur_);
  engine_log::out("[VLQv1.0.5] Crossfade complete \u2192 current_url=" +
                  debug_form(current_url_ ? std::optional(url_for_log(*current_url_)) : std::nullopt) +
                  " track_dur=" + dur);
  app_.events().emit("audio-playing", nullptr);
  paused_ = false;
  announce_owed_ = false;
  paused_since_.reset();
  paused_total_ = Clock::duration{0};
  current_gain_ = xfade_gain_;
  current_length_ = xfade_length_;
  xfade_length_.reset();
  xfade_start_.reset();
  xfade_dur_ = 0;
  ended_while_waiting_ = false;
}

void Engine::take_seek_results() {
  for (auto& r : seek_worker_.take_results()) {
    if (!pending_seek_ || pending_seek_->request_id != r.request_id || pending_seek_->url != r.url || !current_url_ ||
        *current_url_ != r.url)
      continue;  // the warm-up job's answer, or a seek that was replaced or cancelled
    pending_seek_.reset();
    const char* status = "failed";
    if (r.decoder) {
      auto end_flag = std::make_shared<EndFlag>(false);
      auto flow = std::make_shared<ChainFlow>();
      auto chain = make_chain(std::move(r.decoder), chain_settings(current_gain_, end_flag, flow));
      if (chain) {
        auto sink = output_->mixer().create_sink();
        sink->set_volume(master_volume_);
        if (paused_) sink->pause();
        if (sink_a_) sink_a_->stop();
        sink->append(chain.take());
        sink_a_ = std::move(sink);
        ended_a_ = std::move(end_flag);
        adopt_flow(std::move(flow));
        current_bytes_ = r.bytes;
        const auto now = Clock::now();
        play_start_ = now - from_seconds(r.target);
        paused_since_ = paused_ ? std::optional(now) : std::nullopt;
        paused_total_ = Clock::duration{0};
        status = "ready";
      }
    }
    emit_seek_result(r.request_id, r.url, status, true);
    last_progress_ = Clock::now();
  }
}

// ---- per-cycle steps ---------------------------------------------------------------------------

void Engine::soft_fade_step() {
  if (!soft_fade_) return;
  const SoftFade& f = *soft_fade_;
  float t = f.duration_s > 0 ? seconds_f(Clock::now() - f.fade_start) / f.duration_s : 1.0f;
  if (!(t >= 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  if (sink_a_) sink_a_->set_volume(f.fade_in ? f.from_volume + t * (f.to_volume - f.from_volume) : (1.0f - t) * f.from_volume);
  if (t >= 1.0f) {
    if (f.fade_in) master_volume_ = f.to_volume;
    soft_fade_.reset();
  }
}

void Engine::end_check() {
  if (xfade_start_ || pending_seek_ || is_live_ || paused_ || !ended_a_) return;
  if (!ended_a_->load(std::memory_order_relaxed)) return;
  ended_a_.reset();
  engine_log::out("[VLQv1.0.1] Track ended");
  app_.events().emit("audio-ended", nullptr);
  play_start_.reset();
  starving_.reset();
  end_stall();
  if (xfade_target_) {
    ended_while_waiting_ = true;
    ran_dry_at_ = Clock::now();
  }
}

void Engine::adopt_flow(std::shared_ptr<ChainFlow> flow) {
  flow_a_ = std::move(flow);
  flow_played_seen_ = flow_a_ ? flow_a_->played.load(std::memory_order_relaxed) : 0;
  flow_starved_seen_ = flow_a_ ? flow_a_->starved.load(std::memory_order_relaxed) : 0;
  starved_since_.reset();
  starved_total_ = Clock::duration{0};
  reported_floor_ = 0;
  starving_.reset();
  end_stall();
}

void Engine::report_stall(const std::string& url) {
  if (stalled_url_ && *stalled_url_ == url) return;
  end_stall();
  engine_log::err("[VLQv1.0.1] Stream stalled: " + url_for_log(url));
  app_.events().emit("audio-stalled", json{{"track_id", url}, {"stalled", true}});
  stalled_url_ = url;
}

void Engine::end_stall() {
  if (!stalled_url_) return;
  const std::string url = std::move(*stalled_url_);
  stalled_url_.reset();
  app_.events().emit("audio-stalled", json{{"track_id", url}, {"stalled", false}});
}

void Engine::flow_step() {
  if (!flow_a_) return;
  const std::uint64_t played = flow_a_->played.load(std::memory_order_relaxed);
  const std::uint64_t starved = flow_a_->starved.load(std::memory_order_relaxed);
  const std::uint64_t new_played = played - flow_played_seen_;
  const std::uint64_t new_starved = starved - flow_starved_seen_;
  flow_played_seen_ = played;
  flow_starved_seen_ = starved;
  const double rate = output_->mixer().sample_rate();
  const auto now = Clock::now();
  if (!paused_) {
    const bool short_now = flow_a_->starving.load(std::memory_order_relaxed) && play_start_;
    if (short_now && !starved_since_) {
      starved_since_ = now;
    } else if (!short_now && starved_since_) {
      starved_total_ += now - *starved_since_;
      starved_since_.reset();
    }
  }
  // A ramp hands over to a track in memory, and a seek replaces the chain: neither is judged.
  if (paused_ || xfade_start_ || pending_seek_ || (!play_start_ && !is_live_)) return;
  if (new_starved > 0) {
    if (!starving_) starving_ = Starving{now, now, 0, 0};
    starving_->last = now;
  }
  if (!starving_) return;
  starving_->played += new_played;
  starving_->starved += new_starved;
  if (now - starving_->last >= std::chrono::milliseconds(options_.stream_recover_ms)) {
    starving_.reset();
    end_stall();
    return;
  }
  if (!stalled_url_ && static_cast<double>(starving_->starved) >= rate * options_.stream_stall_report_ms / 1000.0)
    report_stall(current_url_.value_or(""));
  const auto window = now - starving_->since;
  if (window < std::chrono::milliseconds(options_.stream_starve_timeout_ms)) return;
  if (starving_->starved > starving_->played) {
    fail_starved(static_cast<double>(starving_->played) / rate, seconds(window));
    return;
  }
  // Mostly playing, with gaps: the next window is judged afresh.
  starving_->since = now;
  starving_->played = 0;
  starving_->starved = 0;
}

void Engine::fail_starved(double played_s, double window_s) {
  const std::string url = current_url_.value_or("");
  char text[160];
  std::snprintf(text, sizeof text, "the stream timed out: %.1f s of audio arrived in %.0f s", played_s, window_s);
  engine_log::err(std::string(is_live_ ? "[VLQLibrary] Live stream error: " : "[VLQv1.0.1] Play error: ") + text);
  // The stream is closed with its chain, and a crossfade still awaited goes with it (nothing
  // sounds to fade from); the page decides what comes next.
  if (sink_a_) sink_a_->stop();
  sink_a_.reset();
  ended_a_.reset();
  adopt_flow(nullptr);
  play_start_.reset();
  xfade_target_.reset();
  ended_while_waiting_ = false;
  emit_play_failed(url, text, is_live_ ? "live" : "play");
  // The track given up stands at its start (Play starts it afresh): whoever mirrors the position
  // shows that, not the second where it starved.
  if (!is_live_) emit_progress(0);
}

void Engine::dry_wait_step() {
  if (!ended_while_waiting_ || !xfade_target_ || xfade_start_) return;
  const auto dry = Clock::now() - ran_dry_at_;
  // Silence until the awaited track comes: past a moment, the page hears of it as that track's stall.
  if (dry >= std::chrono::milliseconds(options_.stream_stall_report_ms)) report_stall(xfade_target_->url);
  if (dry < std::chrono::milliseconds(options_.crossfade_dry_wait_ms)) return;
  // Silence must not pass for playing: give the target up (its download may still finish and
  // serve a later Play of it) and let the page move on.
  const std::string url = xfade_target_->url;
  const std::string text = "the track did not arrive within " +
                           std::to_string(options_.crossfade_dry_wait_ms / 1000) + " s of the previous one's end";
  engine_log::err("[VLQv1.0.5] Crossfade target not ready: " + text);
  crossfade_failed(url, text);
}

void Engine::progress_step() {
  if (is_live_) return;
  const auto now = Clock::now();
  if (now - last_progress_ < std::chrono::milliseconds(100)) return;
  last_progress_ = now;
  if (!play_start_) return;
  reported_floor_ = std::max(reported_floor_, position(now));
  emit_progress(reported_floor_);
}

void Engine::emit_fft() {
  const bool listened = app_.events().listened("audio-fft");
  spectrum_->store(listened, std::memory_order_relaxed);
  auto frames = fft_->take();
  if (!listened) return;
  for (const auto& frame : frames) {
    std::string text;
    text.reserve(4 * frame.size() + 2);
    text.push_back('[');
    for (std::size_t i = 0; i < frame.size(); ++i) {
      if (i) text.push_back(',');
      text += std::to_string(frame[i]);
    }
    text.push_back(']');
    app_.events().emit_text("audio-fft", text);
  }
}

}  // namespace vlq::audio
