#pragma once
// The messages posted to the audio thread, one variant per engine command, in declaration order.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"

namespace vlq::audio {

struct Play {
  float gain = 1.0f;           // linear amplitude factor
  double duration_hint = 0.0;  // seconds
  std::string url;
};
struct PlayLive {
  std::string url;
};
struct PreloadNext {
  double duration_hint = 0.0;
  std::string url;
};
struct CancelPreload {};
struct CrossfadeTo {
  float gain = 1.0f;
  double duration_hint = 0.0;
  std::string url;
};
struct Seek {
  double pos = 0.0;  // seconds
  std::uint64_t request_id = 0;
  std::string url;
};
struct Pause {};
struct Resume {};
struct Stop {};
struct SetVolume {
  float volume = 1.0f;  // 0..1; the audio thread clamps other values
};
struct SetOutputDevice {
  std::optional<std::string> name;  // absent: the system's default device
};
struct SoftFadeOut {
  float duration_s = 0.0f;
};
struct SoftFadeIn {
  float duration_s = 0.0f;
};

using AudioCommand = std::variant<Play, PlayLive, PreloadNext, CancelPreload, CrossfadeTo, Seek, Pause, Resume,
                                  Stop, SetVolume, SetOutputDevice, SoftFadeOut, SoftFadeIn>;

using CommandSender = Sender<AudioCommand>;
using CommandReceiver = Receiver<AudioCommand>;

}  // namespace vlq::audio

namespace vlq {

// Shared state holding the sending end of the audio thread's channel. Lock `mutex` for one send.
struct AudioHandle {
  explicit AudioHandle(audio::CommandSender s) : sender(std::move(s)) {}
  std::mutex mutex;
  audio::CommandSender sender;  // guarded by mutex
};

}  // namespace vlq
