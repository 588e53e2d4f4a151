// SDL2 audio backend. SDL's audio subsystem is initialised once and kept for the process. Opening,
// closing, starting and pausing a device are serialised by one mutex; they may wait on the sound
// server for a long time, so the device queries (which SDL guards with its own device-list lock)
// never take that mutex: a slow sound server cannot freeze the window's device menu behind them.
#include <SDL.h>

#include <mutex>

#include "audio/output_backend.h"

namespace vlq::audio {
namespace {

constexpr int kPreferredRate = 44'100;
constexpr int kCallbackFrames = 1024;

// SDL keeps data per calling thread (its error text) and frees it by itself only for threads it
// started. Every thread of ours that calls into SDL hands that data back when it ends, so an
// audio thread or a command thread that comes and goes leaves nothing behind.
void release_sdl_data_at_thread_exit() {
  struct Release {
    ~Release() { SDL_TLSCleanup(); }
  };
  thread_local Release release;
  (void)release;
}

class SdlStream final : public BackendStream {
 public:
  SdlStream(std::mutex& sdl_mutex, RenderFn render) : sdl_mutex_(sdl_mutex), render_(std::move(render)) {}
  ~SdlStream() override {
    release_sdl_data_at_thread_exit();
    std::lock_guard lock(sdl_mutex_);
    if (device_ != 0) SDL_CloseAudioDevice(device_);
  }
  int sample_rate() const override { return rate_; }
  void start() override {
    release_sdl_data_at_thread_exit();
    std::lock_guard lock(sdl_mutex_);
    SDL_PauseAudioDevice(device_, 0);
  }
  void pause() override {
    release_sdl_data_at_thread_exit();
    std::lock_guard lock(sdl_mutex_);
    SDL_PauseAudioDevice(device_, 1);
  }

  static void callback(void* self, Uint8* stream, int len) {
    auto* s = static_cast<SdlStream*>(self);
    s->render_(reinterpret_cast<float*>(stream), len / static_cast<int>(sizeof(float) * 2));
  }

  std::mutex& sdl_mutex_;
  RenderFn render_;
  SDL_AudioDeviceID device_ = 0;
  int rate_ = kPreferredRate;
};

class SdlBackend final : public OutputBackend {
 public:
  std::string driver_name() override {
    if (!init()) return "none";
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "none";
  }

  std::optional<std::vector<std::string>> list_devices() override {
    if (!init()) return std::nullopt;
    const int count = SDL_GetNumAudioDevices(0);
    if (count < 0) return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
      if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    return names;
  }

  std::optional<std::string> default_device_name() override {
    if (!init()) return std::nullopt;
    char* name = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) {
      std::string out = name;
      SDL_free(name);
      return out;
    }
    return std::nullopt;  // the driver cannot name its default device
  }

  Expected<std::unique_ptr<BackendStream>> open(const std::optional<std::string>& name, RenderFn render) override {
    auto stream = std::make_unique<SdlStream>(mutex_, std::move(render));
    if (!init()) return Error{init_error()};
    std::lock_guard lock(mutex_);
    SDL_AudioSpec want{};
    want.freq = kPreferredRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kCallbackFrames;
    want.callback = &SdlStream::callback;
    want.userdata = stream.get();
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device =
        SDL_OpenAudioDevice(name ? name->c_str() : nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) return Error{SDL_GetError()};
    stream->device_ = device;
    stream->rate_ = have.freq;
    return std::unique_ptr<BackendStream>(std::move(stream));
  }

 private:
  // Initialises the subsystem on first use (a failure is tried again next time).
  bool init() {
    release_sdl_data_at_thread_exit();
    std::lock_guard lock(init_mutex_);
    if (initialised_) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      init_error_ = SDL_GetError();
      if (init_error_.empty()) init_error_ = "the audio subsystem could not start";
      return false;
    }
    initialised_ = true;
    return true;
  }
  std::string init_error() {
    std::lock_guard lock(init_mutex_);
    return init_error_;
  }

  std::mutex mutex_;          // open, close, start, pause
  std::mutex init_mutex_;     // never held across a device call
  bool initialised_ = false;  // guarded by init_mutex_
  std::string init_error_;    // guarded by init_mutex_
};

}  // namespace

std::unique_ptr<OutputBackend> make_sdl_backend() { return std::make_unique<SdlBackend>(); }

}  // namespace vlq::audio
