#include "audio/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

std::chrono::steady_clock::duration from_seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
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
    : app_(app), options_(std::move(options)), output_(std::move(output)), last_progress_(Clock::now()) {}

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
  advance_open();
  if (!xfade_start_) soft_fade_step();
  end_check();
  progress_step();
  emit_fft();
  output_->mixer().collect_garbage();
}

// ---- helpers -----------------------------------------------------------------------------------

void Engine::cancel_seek() {
  if (!pending_seek_) return;
  app_.events().emit("audio-seek-result", json{{"request_id", pending_seek_->request_id},
                                               {"track_id", pending_seek_->url},
                                               {"status", "cancelled"}});
  pending_seek_.reset();
}

void Engine::stop_sinks() {
  if (sink_a_) sink_a_->stop();
  if (sink_b_) sink_b_->stop();
  sink_a_.reset();
  sink_b_.reset();
}

std::shared_ptr<Sink> Engine::new_standby_sink() {
  auto sink = output_->mixer().create_sink();
  sink->set_volume(0.0f);
  return sink;
}

double Engine::position(Clock::time_point now) const {
  if (!play_start_) return 0;
  auto played = now - *play_start_;
  auto paused = paused_total_;
  if (paused_since_) paused += now - *paused_since_;
  const double pos = seconds(played - paused);
  return pos > 0 ? pos : 0;
}

void Engine::emit_progress(double pos) {
  app_.events().emit("audio-progress", json{{"track_id", current_url_.value_or("")}, {"pos", pos}, {"dur", track_dur_}});
}

void Engine::emit_play_failed(const std::string& url, const std::string& text) {
  app_.events().emit("audio-error", json{{"track_id", url}, {"message", text}});
}

// ---- opening streams ---------------------------------------------------------------------------

void Engine::start_open(PendingOpen::Kind kind, std::string url, float gain, std::shared_ptr<EndFlag> end_flag,
                        std::optional<std::uint64_t> range_from, double resume_pos) {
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
  auto decoder = Mp3Decoder::from_stream(StreamInput::open(open.url, settings));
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
  ChainSettings cs;
  cs.gain = open.gain;
  cs.end_flag = open.end_flag;
  cs.fft = fft_;
  cs.output_rate = output_->mixer().sample_rate();
  auto chain = make_chain(std::move(open.decoder), cs);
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
  current_url_ = open.url;
  paused_since_ = paused_ ? std::optional(now) : std::nullopt;
  paused_total_ = Clock::duration{0};
  switch (open.kind) {
    case Kind::Play:
      current_length_ = declared;
      play_start_ = now;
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
  // A pause that arrived while the stream was opening holds: the page already shows it.
  if (!paused_) app_.events().emit("audio-playing", nullptr);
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
      engine_log::err(std::string(input_failed ? "[VLQv1.0.4] Switch stream: " : "[VLQv1.0.4] Switch decoder: ") + text);
      break;
  }
  play_start_.reset();
  emit_play_failed(open.url, text);
}

// ---- messages ----------------------------------------------------------------------------------

void Engine::on(Play m) {
  opening_.reset();
  stop_sinks();
  ended_a_.reset();
  ended_b_.reset();
  xfade_url_.reset();
  xfade_bytes_.reset();
  xfade_target_.reset();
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

  preload_bytes_.reset();
  preload_url_.reset();
  preload_length_.reset();
  engine_log::out("[VLQv1.0.5] Play (fresh HTTP): " + url_for_log(m.url));
  start_open(PendingOpen::Kind::Play, std::move(m.url), m.gain, std::move(end_flag), std::nullopt, 0);
}

void Engine::on(PlayLive m) {
  opening_.reset();
  current_bytes_.reset();
  stop_sinks();
  ended_a_.reset();
  ended_b_.reset();
  xfade_url_.reset();
  xfade_bytes_.reset();
  xfade_target_.reset();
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
  start_open(PendingOpen::Kind::Live, std::move(m.url), 1.0f, nullptr, std::nullopt, 0);
}

void Engine::on(PreloadNext) {}
void Engine::on(CancelPreload) {}
void Engine::on(CrossfadeTo) {}

void Engine::on(Seek m) {
  app_.events().emit("audio-seek-result", json{{"request_id", m.request_id}, {"track_id", m.url}, {"status", "cancelled"}});
}

void Engine::on(Pause) {
  if (paused_) return;
  if (sink_a_) sink_a_->pause();
  paused_ = true;
  paused_since_ = Clock::now();
}

void Engine::on(Resume) {
  if (!paused_) return;
  paused_ = false;
  if (sink_a_) sink_a_->play();
  if (paused_since_) {
    paused_total_ += Clock::now() - *paused_since_;
    paused_since_.reset();
  }
}

void Engine::on(Stop) {
  opening_.reset();
  stop_sinks();
  xfade_url_.reset();
  xfade_bytes_.reset();
  preload_url_.reset();
  preload_bytes_.reset();
  inflight_url_.reset();
  current_bytes_.reset();
  ended_a_.reset();
  ended_b_.reset();
  xfade_target_.reset();
  soft_fade_.reset();
  xfade_start_.reset();
  current_url_.reset();
  play_start_.reset();
  paused_ = false;
  paused_since_.reset();
  current_length_.reset();
  is_live_ = false;
  engine_log::out("[VLQv1.0.1] Stopped");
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
  const bool was_opening = opening_.has_value() && opening_->kind != PendingOpen::Kind::Live;
  std::optional<std::string> url = current_url_;
  float gain = current_gain_;
  if (opening_) {
    url = opening_->url;
    gain = opening_->gain;
  }
  const double pos = was_opening ? 0.0 : position(now);
  const double dur = track_dur_;
  opening_.reset();
  stop_sinks();
  ended_a_.reset();
  ended_b_.reset();
  xfade_url_.reset();
  xfade_bytes_.reset();
  xfade_target_.reset();
  preload_url_.reset();
  preload_bytes_.reset();

  auto opened = open_output_device(m.name);
  if (!opened) {
    engine_log::err("[VLQv1.0.4] Output switch failed: " + opened.error() + " \u2014 keeping old");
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
  start_open(PendingOpen::Kind::Switch, *url, is_live_ ? 1.0f : gain,
             is_live_ ? nullptr : std::make_shared<EndFlag>(false), range_from, resume);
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
}

void Engine::progress_step() {
  if (is_live_) return;
  const auto now = Clock::now();
  if (now - last_progress_ < std::chrono::milliseconds(100)) return;
  last_progress_ = now;
  if (play_start_) emit_progress(position(now));
}

void Engine::emit_fft() {
  for (const auto& frame : fft_->take()) {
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
