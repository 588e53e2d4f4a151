// The process's spine: the audio command channel, the shared states, the shell with its window,
// single instance and deep links, the setup step and the tray.
#include "app/run.h"

#include <sys/resource.h>

#if defined(VLQ_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "app/instance.h"
#include "app/setup.h"
#include "audio/audio_command.h"
#include "auth/auth_loopback.h"
#include "bridge/command.h"
#include "core/runtime.h"
#include "shell/shell.h"

namespace vlq::app {

namespace {

// The process plays music, serves overlays and downloads tracks from one descriptor table. The
// usual soft limit (1,024) is far below what the system allows; take the hard limit so that no
// burst of connections or files starves the next track's download.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int run(int argc, char** argv) {
  raise_descriptor_limit();
  auto [sender, receiver] = make_channel<audio::AudioCommand>();
  auto audio_handle = std::make_shared<AudioHandle>(std::move(sender));
  // The setup step takes the receiving end over (once).
  auto pending_receiver = std::make_shared<std::optional<audio::CommandReceiver>>(std::move(receiver));
  auto runtime = std::make_shared<Runtime>();

  shell::ShellHooks hooks;
  hooks.invoke = invoke_handler;
  hooks.register_states = [audio_handle](App& app) {
    app.audio = audio_handle;
    app.auth_loopback = std::make_shared<AuthLoopback>();
  };
  hooks.setup = [pending_receiver](App& app) {
    auto receiver = std::move(**pending_receiver);
    pending_receiver->reset();
    setup_app(app, std::move(receiver), [&app] {
      shell::TraySpec tray;
      tray.title = "Velquist Library";
      tray.items = {{kTrayShow, "Show Library"}, {kTrayQuit, "Quit"}};
      tray.activate_item = kTrayShow;
      tray.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
      shell::install_tray(std::move(tray));
    });
  };
  hooks.second_instance = on_second_instance;
  const int code = shell::run_shell(argc, argv, std::move(runtime), std::move(hooks));
  // The audio thread, downloads and server tasks simply end with the process: nothing is stopped
  // or joined, so no static destructor may run under them.
  std::fflush(nullptr);
#if defined(VLQ_SANITIZED)
  __lsan_do_leak_check();  // _Exit skips the exit-time check of the sanitizer build
#endif
  std::_Exit(code);
}

}  // namespace vlq::app
