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
#include "core/log.h"
#include "shell/shell.h"
#include "updater/commands.h"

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

  // The updater plug-in reads its compiled-in configuration before anything else starts; a
  // configuration that does not read stops the program.
  auto started = updater::start_updater_plugin(updater::updater_builder_new(), updater::compiled_config_json());
  if (auto* message = std::get_if<std::string>(&started)) {
    log::err("error running Velquist Library: " + *message);
    std::fflush(nullptr);
    std::_Exit(101);
  }
  auto updater_state = std::get<std::shared_ptr<const updater::UpdaterState>>(std::move(started));
  updater::start_update_folder_sweep();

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
  hooks.page_gone = on_page_gone;
  hooks.updater = [updater_state](const PluginHost& host, std::string_view name, const json& args, Reply reply) {
    return updater::updater_invoke_handler(*updater_state, host, name, args, std::move(reply));
  };
  hooks.page_plugins = {std::string(updater::updater_page_script())};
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
