// The overlay server with a real hub and command bridge, driven over stdin by the black-box
// tests. Prints "READY <port>" once serving (or "NO-SERVER" when the port cannot be bound) and
// "EVENT <name> <payload>" for every control event handed to the page. Commands, one JSON per line:
//   {"id":1,"invoke":"set_play_state","args":{"playing":true}}   -> REPLY 1 <ok> <value>
//   {"id":2,"emit":"audio-playing","payload":null}                -> REPLY 2 true null
//   {"id":3,"cells":{"enabled":true,"token":"abc"}}               -> REPLY 3 true null
#include <cstdio>
#if defined(VLQ_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "bridge/app.h"
#include "bridge/command.h"
#include "core/runtime.h"
#include "fake_shell.h"
#include "overlay/overlay_hub.h"
#include "overlay/overlay_server.h"

namespace {

std::mutex print_mutex;
void print(const std::string& line) {
  std::lock_guard lock(print_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Cells {
  std::shared_mutex mutex;
  bool enabled = true;  // guarded by mutex
  std::string token;    // guarded by mutex
};

}  // namespace

int main(int argc, char** argv) {
  using vlq::json;
  const auto port = static_cast<std::uint16_t>(argc > 1 ? std::stoi(argv[1]) : 0);
  auto runtime = std::make_shared<vlq::Runtime>(2);
  vlq::App app(std::make_shared<vlq::test::FakeShell>(), runtime);
  app.hub = vlq::overlay::overlay_hub_new();
  app.control_query = std::make_shared<vlq::ControlQueryStore>();
  auto cells = std::make_shared<Cells>();

  app.events().set_page_sink([](const std::string& event, const std::string& payload) {
    if (event.rfind("ctrl-", 0) == 0) print("EVENT " + event + " " + payload);
  });
  auto hub = app.hub;
  app.events().listen("audio-playing", [hub](const std::string&) { vlq::overlay::on_audio_playing(*hub); });
  app.events().listen("audio-progress",
                      [hub](const std::string& payload) { vlq::overlay::on_audio_progress(*hub, payload); });

  vlq::overlay::OverlayServerState state;
  state.app = &app;
  state.hub = app.hub;
  state.qs = app.control_query;
  state.control.enabled = [cells] {
    std::shared_lock lock(cells->mutex);
    return cells->enabled;
  };
  state.control.token = [cells] {
    std::shared_lock lock(cells->mutex);
    return cells->token;
  };
  if (argc > 2) vlq::overlay::load_overlay_configs(*app.hub, json::parse(argv[2]));
  const auto bound = vlq::overlay::start_overlay_server(runtime->context(), state, port);
  print(bound ? "READY " + std::to_string(*bound) : "NO-SERVER");

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json cmd = json::parse(line, nullptr, false);
    if (cmd.is_discarded()) continue;
    const auto id = cmd.value("id", 0);
    if (cmd.contains("invoke")) {
      vlq::invoke_handler(app, cmd["invoke"].get<std::string>(), cmd.value("args", json::object()),
                          [id](vlq::CommandReply r) {
                            print("REPLY " + std::to_string(id) + (r.ok ? " true " : " false ") + r.value.dump());
                          });
      continue;
    }
    if (cmd.contains("emit")) {
      app.events().emit_text(cmd["emit"].get<std::string>(), cmd.value("payload", json()).dump());
    } else if (cmd.contains("cells")) {
      std::unique_lock lock(cells->mutex);
      cells->enabled = cmd["cells"].value("enabled", true);
      cells->token = cmd["cells"].value("token", "");
    }
    print("REPLY " + std::to_string(id) + " true null");
  }
  std::fflush(stdout);
#if defined(VLQ_SANITIZED)
  __lsan_do_leak_check();  // _Exit skips the exit-time check of the sanitizer build
#endif
  std::_Exit(0);  // the server never stops; leave without tearing down its threads
}
