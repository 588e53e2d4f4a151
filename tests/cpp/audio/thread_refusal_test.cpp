// A system that refuses to start a thread: the engine reports it and its thread ends, and the
// process goes on (no exception escapes a thread). pthread_create is interposed here, so only
// this test program sees refusals, and only while a test asks for them.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "engine_rig.h"

namespace {
std::atomic<bool> refuse_threads{false};
pthread_t test_thread = pthread_self();
}  // namespace

// Refuses threads asked for by any thread but the test's own, except the audio library's
// (whose output thread the rig needs).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (refuse_threads.load() && !pthread_equal(pthread_self(), test_thread)) {
    Dl_info info{};
    const bool audio_library = dladdr(reinterpret_cast<void*>(start), &info) != 0 && info.dli_fname &&
                               std::strstr(info.dli_fname, "SDL") != nullptr;
    if (!audio_library) return EAGAIN;
  }
  return real(thread, attr, start, arg);
}

namespace vlq::test {
namespace {

using namespace std::chrono_literals;

struct Refusing {
  Refusing() { refuse_threads = true; }
  ~Refusing() { refuse_threads = false; }
};

bool wait_ended(EngineRig& rig) {
  const auto deadline = Clock::now() + 5s;
  while (!rig.ended() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return rig.ended();
}

TEST(ThreadRefusal, TheSeekWorkersThreadEndsTheAudioThreadWithItsReason) {
  Refusing refusing;
  EngineRig rig;
  ASSERT_GE(rig.wait_log("[VLQv1.0.5] failed to spawn thread: Resource temporarily unavailable", 5s), 0);
  EXPECT_TRUE(wait_ended(rig));
}

TEST(ThreadRefusal, AStreamReaderOrDownloadThreadEndsTheAudioThread) {
  TestServer server;
  for (const bool preload : {false, true}) {
    EngineRig rig;
    rig.post(audio::Play{1.0f, 2.5, server.url("/f/tone440.mp3")});
    ASSERT_GE(rig.wait("audio-playing", 10s), 0);
    Refusing refusing;
    const std::size_t mark = rig.rec.size();
    if (preload) rig.post(audio::PreloadNext{6.0, server.url("/f/tone1k.mp3")});
    else rig.post(audio::Play{1.0f, 6.0, server.url("/f/tone1k.mp3")});
    ASSERT_GE(rig.wait_log("[VLQv1.0.5] failed to spawn thread: ", 5s, mark), 0) << preload;
    EXPECT_TRUE(wait_ended(rig)) << preload;
    EXPECT_LT(rig.wait("audio-playing", 10ms, {}, mark), 0) << preload;
  }
}

}  // namespace
}  // namespace vlq::test
