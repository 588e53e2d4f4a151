// The media controls on a real session bus, driven and read by playerctl, the desktop's
// command-line MPRIS client. Run under dbus-run-session (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/app.h"
#include "fake_shell.h"
#include "mpris/media_controls.h"

namespace {

using namespace std::chrono_literals;

// The part of the bus name that follows org.mpris.MediaPlayer2. Passing it to playerctl keeps
// other players on the same session out of the results.
constexpr const char* kPlayer = "vlq_library";
// Every client call is bounded so that a wedged bus fails the test instead of hanging it.
constexpr const char* kClientTimeout = "20";

// What a finished client left behind. The status stays -1 when the process could not be started or
// was ended by a signal, so it never looks like the success value 0.
struct Output {
  int status = -1;
  std::string out;
};

// Runs a client to its end under the timeout program and collects its standard output; standard
// error is not captured. A client that overruns the limit gives status 124, the code timeout uses
// for that, so a check for 0 fails.
Output run(std::vector<std::string> args) {
  args.insert(args.begin(), {"timeout", kClientTimeout});
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not grow or change from here until
  // the process has been started. The null that follows ends the list, as the exec family
  // requires.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  Output result;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                    &wait_status, &error)) {
    // Index 2 is the requested program, behind "timeout" and its limit. A missing playerctl does
    // not arrive here: timeout itself starts and then exits with 127, which ends up in the status.
    ADD_FAILURE() << "cannot run " << args[2] << ": " << error->message;
    g_error_free(error);
    return result;
  }
  // The raw wait status packs exit code and signal together, so the exit code may be taken out
  // only after WIFEXITED has confirmed a normal exit.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = out ? out : "";
  g_free(out);
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result;
}

// Puts the player selection in front of the given command; run() then adds the time limit in front
// of that.
Output playerctl(std::vector<std::string> args) {
  args.insert(args.begin(), {"playerctl", "--player", kPlayer});
  return run(std::move(args));
}

// status|title|artist|album as the client reads them now.
std::string shown() {
  // Only the text is returned, so a client that fails shows up as a mismatch with the expected
  // line and not as a status. A field without a value leaves its place between the bars empty.
  return playerctl({"metadata", "--format", "{{status}}|{{title}}|{{artist}}|{{album}}"}).out;
}

// The back-end events the controls emit, as a listener on the application hears them.
class EventLog {
 public:
  // The listeners keep this object's address and are not removed again, so no event may be emitted
  // once the log is gone. Capturing name copies a pointer to a string literal, which lives as long
  // as the program.
  explicit EventLog(vlq::App& app) {
    for (const char* name : {"smtc-play", "smtc-pause", "smtc-stop", "smtc-next", "smtc-previous"}) {
      app.events().listen(name, [this, name](const std::string& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(name) + " " + payload);
      });
    }
  }
  // Hands over the events since the last call and leaves the log empty, so each comparison covers
  // one action only. The lock is needed because a button event may be emitted on another thread
  // than the test's.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// One line at a time from a long-running client.
class FollowingClient {
 public:
  // The limit of 60 seconds covers the client's whole life, not one line, and ends it even if the
  // destructor is never reached.
  explicit FollowingClient(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "60", "playerctl", "--player", kPlayer, "--follow"});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib collects the ended child itself, which is why the
    // destructor sends a signal but does not wait for the process.
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_,
                                  nullptr, &out_fd_, nullptr, &error)) {
      ADD_FAILURE() << "cannot start playerctl: " << error->message;
      g_error_free(error);
    }
  }
  // The signal goes to timeout, which passes it on to playerctl. After a failed start pid_ is
  // still 0, and the check matters: kill with pid 0 would signal the test's own process group.
  ~FollowingClient() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      g_spawn_close_pid(pid_);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  // The next line, or "<timeout>" when none comes within the deadline.
  std::string next_line(std::chrono::milliseconds deadline = 15s) {
    // Fixed once for the whole call, so a line that trickles in over several reads cannot stretch
    // the wait beyond the deadline.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      // The buffer is searched before the pipe is polled because one read may bring two lines; the
      // second is then returned by the next call even if the client writes nothing more.
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // This also keeps a negative number away from poll, which would take it as a wait without
      // end.
      if (out_fd_ < 0 || left <= 0ms) return "<timeout>";
      pollfd fd{out_fd_, POLLIN, 0};
      // Both an expired wait and an interrupted one go round again; the remaining time is then
      // worked out anew and ends the loop once it is used up.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const auto n = ::read(out_fd_, chunk, sizeof chunk);
      // A read of 0 bytes means the client has closed its end. A last piece without a newline is
      // not returned as a line.
      if (n <= 0) return "<closed>";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  GPid pid_ = 0;
  int out_fd_ = -1;
  std::string buffer_;
};

// Queues main-thread tasks like the real shell, so a test can see what reaches the main thread
// and run it there.
class QueueingShell : public vlq::test::FakeShell {
 public:
  // May be called from any thread. The task is only stored, so nothing it does is visible until
  // the test calls run_queued().
  void run_on_main_thread(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    queued_.notify_all();
  }
  // Runs the tasks queued so far on this thread; false when none came within the deadline.
  bool run_queued(std::chrono::milliseconds deadline = 15s) {
    std::vector<std::function<void()>> tasks;
    {
      std::unique_lock lock(mutex_);
      // The condition is tested before waiting and after each wake-up, so a task queued earlier is
      // found at once and a spurious wake-up does not count as one.
      if (!queued_.wait_for(lock, deadline, [&] { return !tasks_.empty(); })) return false;
      tasks.swap(tasks_);
    }
    // The tasks run after the lock is released, so a task may queue another one without
    // deadlocking. That new task stays for the next call, since this loop works on the swapped-out
    // list.
    for (auto& task : tasks) task();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable queued_;
  std::vector<std::function<void()>> tasks_;
};

// Each test gets its own application registered on the session bus. The members are declared in
// the order they depend on each other: the application takes the shell, and the log takes the
// application.
class MediaControlsOnTheBus : public ::testing::Test {
 protected:
  // An empty optional means success. A fatal failure in SetUp keeps the test body from running, so
  // a failed registration is reported once and not as a row of client errors.
  void SetUp() override { ASSERT_EQ(vlq::mpris::smtc_register(app), std::nullopt); }

  void track(const std::string& payload) { app.events().emit_text("smtc-track-update", payload); }
  void state(const std::string& payload) { app.events().emit_text("smtc-play-state", payload); }

  // Held under its own type so that tests can reach run_queued() and the recorded window calls,
  // which the Shell interface does not offer.
  std::shared_ptr<QueueingShell> shell = std::make_shared<QueueingShell>();
  vlq::App app{shell, nullptr};
  EventLog events{app};
};

// Covers the state before any event has arrived: status, texts, and the desktop entry, which is
// fetched with gdbus as a raw property.
TEST_F(MediaControlsOnTheBus, IsListedAndShowsReadyStoppedAtFirst) {
  const auto players = run({"playerctl", "--list-all"});
  // The added newlines make the search match a whole line, also the first or last one. A longer
  // name such as vlq_library2 would not pass.
  EXPECT_NE(("\n" + players.out + "\n").find("\nvlq_library\n"), std::string::npos) << players.out;
  EXPECT_EQ(shown(), "Stopped|Ready|Velquist Vuzaroz|");
  const auto desktop_entry =
      run({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.vlq_library", "--object-path",
           "/org/mpris/MediaPlayer2", "--method", "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2",
           "DesktopEntry"});
  // gdbus prints the reply as a tuple holding a variant, hence the brackets around the quoted
  // text.
  EXPECT_EQ(desktop_entry.out, "(<'vlq-library'>,)");
}

// The steps build on each other in one registration. The four refused payloads follow Song C and
// must leave it on display untouched, so moving a row changes what its neighbours prove.
TEST_F(MediaControlsOnTheBus, DisplayFollowsTrackUpdatesAndIgnoresUnreadablePayloads) {
  struct Step {
    const char* name;
    std::string payload;
    const char* expected;
  };
  // A shown track is a loaded one: nothing plays, so it shows paused.
  const Step steps[] = {
      {"full track", R"({"title":"Song A","artist":"Artist A","genre":"Deep House","duration":201})",
       "Paused|Song A|Artist A|Deep House"},
      {"an empty genre shows no album, not the last track's", R"({"title":"Song B","artist":"Artist B","genre":"","duration":5})",
       "Paused|Song B|Artist B|"},
      {"absent genre and duration", R"({"title":"Song C","artist":"Artist C"})", "Paused|Song C|Artist C|"},
      {"no artist", R"({"title":"X","genre":"Y"})", "Paused|Song C|Artist C|"},
      {"title of wrong type", R"({"title":7,"artist":"X"})", "Paused|Song C|Artist C|"},
      {"duplicate member", R"({"title":"X","artist":"X","artist":"Y"})", "Paused|Song C|Artist C|"},
      {"not json", "Song X by Y", "Paused|Song C|Artist C|"},
      {"texts as they are", R"({"title":"<b>\u00dcber</b> \"Q\"","artist":"A & B","genre":"Drum & Bass"})",
       "Paused|<b>\xC3\x9C" "ber</b> \"Q\"|A & B|Drum & Bass"},
      {"a live track with its genre", R"({"title":"On Air","artist":"DJ","genre":"LIVE","duration":0})",
       "Paused|On Air|DJ|LIVE"},
      {"cleared display: no track loaded", R"({"title":"","artist":"","genre":"","duration":0})", "Stopped|||"},
  };
  for (const auto& step : steps) {
    track(step.payload);
    // A new client reads straight after the event with no waiting, so the update must already be
    // answerable on the bus when emit_text returns.
    EXPECT_EQ(shown(), step.expected) << step.name;
  }
}

// One rule: Playing while something plays; otherwise Paused while a track is loaded, Stopped
// when none is, whichever way the page or the engine says that nothing plays.
TEST_F(MediaControlsOnTheBus, StatusFollowsPlayStateAndTheEngineStartingAudio) {
  struct Step {
    const char* event;
    const char* payload;
    const char* expected;
  };
  // Whether a track is loaded decides what "paused" shows: Stopped before this payload, Paused
  // after it, and Stopped again once kCleared has been sent.
  const char* const kTrack = R"({"title":"Song A","artist":"Artist A","genre":"","duration":1})";
  const char* const kCleared = R"({"title":"","artist":"","genre":"","duration":0})";
  // The order carries state from row to row. The malformed play states come while Paused is shown,
  // so one wrongly read as playing or stopped for good would be visible at once.
  const Step steps[] = {
      // No track loaded.
      {"smtc-play-state", R"({"state":"playing"})", "Playing"},
      {"smtc-play-state", R"({"state":"paused"})", "Stopped"},
      {"audio-playing", "null", "Playing"},
      {"audio-stopped", "null", "Stopped"},
      // A track loaded.
      {"smtc-track-update", kTrack, "Paused"},
      {"smtc-play-state", R"({"state":"Playing"})", "Paused"},
      {"smtc-play-state", R"({"state":""})", "Paused"},
      {"smtc-play-state", R"({"state":"closed"})", "Paused"},
      {"smtc-play-state", R"({"playing":true})", "Paused"},
      {"smtc-play-state", "not json", "Paused"},
      {"smtc-play-state", R"({"state":"stopped"})", "Paused"},
      {"audio-playing", "null", "Playing"},
      {"smtc-play-state", R"({"state":"paused"})", "Paused"},
      {"audio-playing", "null", "Playing"},
      {"audio-ended", "null", "Paused"},
      {"audio-playing", "null", "Playing"},
      {"audio-stopped", "null", "Paused"},
      // Playback stopped for good: the page clears the track.
      {"smtc-track-update", kCleared, "Stopped"},
      {"smtc-play-state", R"({"state":"paused"})", "Stopped"},
      {"smtc-play-state", R"({"state":"playing"})", "Playing"},
      {"smtc-play-state", R"({"state":"paused"})", "Stopped"},
  };
  for (const auto& step : steps) {
    // A search from position 0 backwards can match only at the start, which makes this a prefix
    // test.
    if (std::string_view(step.event).rfind("audio-", 0) == 0) {
      // The engine reports from its own thread.
      std::thread engine([&] { app.events().emit_text(step.event, step.payload); });
      // Joining before the status is read makes sure that the event has been handled in full;
      // otherwise the client could see the previous step's status.
      engine.join();
    } else {
      app.events().emit_text(step.event, step.payload);
    }
    EXPECT_EQ(playerctl({"status"}).out, step.expected) << step.event << " " << step.payload;
  }
}

TEST_F(MediaControlsOnTheBus, ChangesReachFollowingClientsAsSignals) {
  FollowingClient client({"metadata", "--format", "{{status}} {{title}}"});
  // Reading the opening line first proves that the client is up. A track sent earlier could be
  // part of that opening line and would then not test a change signal at all.
  EXPECT_EQ(client.next_line(), "Stopped Ready");
  // The track and the status it brings (loaded, so paused) come in one signal, of which the
  // client prints one line per property.
  track(R"({"title":"Song A","artist":"Artist A","genre":"","duration":1})");
  // The client handles the properties of the signal one after the other, so its first line still
  // carries the old status beside the new title.
  EXPECT_EQ(client.next_line(), "Stopped Song A");
  EXPECT_EQ(client.next_line(), "Paused Song A");
  state(R"({"state":"playing"})");
  EXPECT_EQ(client.next_line(), "Playing Song A");
  track(R"({"title":"Song B","artist":"Artist A","genre":"","duration":1})");
  // A track change during playback leaves the status alone, so a single line comes, and it says
  // Playing and not Paused.
  EXPECT_EQ(client.next_line(), "Playing Song B");
}

TEST_F(MediaControlsOnTheBus, EachButtonEmitsExactlyItsEventEveryTime) {
  struct Case {
    const char* command;
    const char* event;
  };
  const Case cases[] = {
      {"play", "smtc-play null"},   {"pause", "smtc-pause null"},       {"stop", "smtc-stop null"},
      {"next", "smtc-next null"},   {"previous", "smtc-previous null"},
  };
  // Starting from Playing gives the last check its meaning: after pause and stop have been pressed
  // the status must still be Playing.
  state(R"({"state":"playing"})");
  for (const auto& c : cases) {
    // The second press is the same as the first and must emit again; a button dropped because
    // nothing changed would fail here.
    for (int press = 0; press < 2; ++press) {
      // playerctl waits for the call's answer, and the event is emitted before the answer.
      EXPECT_EQ(playerctl({c.command}).status, 0) << c.command;
      // Comparing the whole list also catches a second event or a wrong one, not just a missing
      // one.
      EXPECT_EQ(events.take(), std::vector<std::string>{c.event}) << c.command << " press " << press;
    }
  }
  // Buttons emit only: the status stays what the page last reported.
  EXPECT_EQ(playerctl({"status"}).out, "Playing");
}

// The toggle is resolved into play or pause by the status at that moment. Paused and both kinds of
// Stopped lead to play; only Playing leads to pause, whether the page or the engine reported it.
TEST_F(MediaControlsOnTheBus, PlayPausePausesWhatPlaysAndPlaysAnythingElse) {
  struct Step {
    const char* event;
    const char* payload;
    const char* emitted;
  };
  const Step steps[] = {
      {nullptr, nullptr, "smtc-play null"},  // Stopped at first
      {"smtc-play-state", R"({"state":"playing"})", "smtc-pause null"},
      {"smtc-play-state", R"({"state":"paused"})", "smtc-play null"},
      {"audio-playing", "null", "smtc-pause null"},
      {"smtc-play-state", R"({"state":"stopped"})", "smtc-play null"},
  };
  for (const auto& step : steps) {
    // The first row has no event and so presses the button in the initial state.
    if (step.event) app.events().emit_text(step.event, step.payload);
    EXPECT_EQ(playerctl({"play-pause"}).status, 0);
    EXPECT_EQ(events.take(), std::vector<std::string>{step.emitted}) << (step.payload ? step.payload : "start");
  }
}

TEST_F(MediaControlsOnTheBus, RaiseBringsTheMainWindowForward) {
  const auto reply = run({"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.vlq_library",
                          "--object-path", "/org/mpris/MediaPlayer2", "--method", "org.mpris.MediaPlayer2.Raise"});
  ASSERT_EQ(reply.status, 0);
  // The client already has its answer although no task has run yet, so the call does not wait for
  // the main thread. If it did, it would hang here, because this thread was waiting for gdbus.
  EXPECT_TRUE(shell->main_window->calls.empty()) << "the window is touched on the main thread only";
  ASSERT_TRUE(shell->run_queued());
  // The sequence is compared as a whole, so restoring the window has to come before showing and
  // focusing it.
  EXPECT_EQ(shell->main_window->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  // Raising the window is not a media button and must not reach the page as one.
  EXPECT_TRUE(events.take().empty());
}

TEST_F(MediaControlsOnTheBus, ASecondRegistrationFailsOnTheNameAndTheFirstKeepsWorking) {
  vlq::App second(std::make_shared<vlq::test::FakeShell>(), nullptr);
  // The first application still holds the name, so the second must give up with an error and not
  // take the name over or wait for it.
  EXPECT_EQ(vlq::mpris::smtc_register(second),
            "bus name: org.mpris.MediaPlayer2.vlq_library is owned by another program");
  // The refused application must not be wired to the controls on the bus: its playing state leaves
  // the first one's Stopped as it was.
  second.events().emit_text("smtc-play-state", R"({"state":"playing"})");
  EXPECT_EQ(playerctl({"status"}).out, "Stopped");
  EXPECT_EQ(playerctl({"next"}).status, 0);
  EXPECT_EQ(events.take(), std::vector<std::string>{"smtc-next null"});
}

}  // namespace
