// Fuzz target: the control API's request handling after the route: a request target
// "<action>?<query>" (with an Authorization header taken from the first line of the input) runs
// through the query parser, the token checks and the actions, against a hub and a query store
// filled with a small catalogue. Every request gets an answer with a JSON body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app.h"
#include "fake_shell.h"
#include "overlay/control_api.h"
#include "overlay/overlay_hub.h"

namespace {

struct World {
  vlq::App app{std::make_shared<vlq::test::FakeShell>(), nullptr};
  vlq::overlay::OverlayServerState state;
  World() {
    app.hub = vlq::overlay::overlay_hub_new();
    app.control_query = std::make_shared<vlq::ControlQueryStore>();
    app.control_query->replace(vlq::json::parse(R"({"catalog":[{"title":"Éclair","artist":"A","genre":"G",
                                   "uuid":"u1","segment":"S"},{"title":"b","artist":"İstanbul","genre":"","uuid":"u2",
                                   "segment":"T"}],"segments":["S","T"],"playlists":["P"],
                                   "queue":[{"title":"q","artist":"r","genre":"s"}]})"));
    state.app = &app;
    state.hub = app.hub;
    state.qs = app.control_query;
    state.control.enabled = [] { return true; };
    state.control.token = [] { return std::string("0123456789abcdef0123456789abcdef"); };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> authorization;
  if (const auto line = input.find('\n'); line != std::string_view::npos) {
    authorization = std::string(input.substr(0, line));
    input.remove_prefix(line + 1);
  }
  const auto question = input.find('?');
  const std::string_view action = input.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : input.substr(question + 1);
  const auto parsed = vlq::overlay::parse_query(query);
  const auto answer = action == "state"
                          ? vlq::overlay::control_state_handler(parsed, authorization, world.state)
                          : vlq::overlay::control_action(action, parsed, authorization, world.state);
  if (answer.status < 200 || answer.status > 599) std::abort();
  if (vlq::json::parse(answer.body, nullptr, false).is_discarded()) std::abort();
  return 0;
}
