/*
 * Connects the sign-in commands to the loopback receiver: starting answers later, from a runtime
 * task, with the port or an error text, while stopping acts at once and succeeds even without a
 * receiver.
 */
#include "auth/auth_commands.h"

#include "auth/auth_loopback.h"
#include "core/runtime.h"

namespace vlq::auth {

void cmd_auth_loopback_start(App& app, json, Reply reply) {
  auto state = app.auth_loopback;
  if (!state) {
    reply(CommandReply::reject("sign-in receiver is not available"));
    return;
  }
  // The task holds its own copy of state.
  app.runtime().spawn([&app, state, reply = std::move(reply)] {
    auto result = auth_loopback_start(app, *state);
    if (auto* port = std::get_if<std::uint16_t>(&result))
      reply(CommandReply::resolve(*port));
    else
      reply(CommandReply::reject(std::get<std::string>(result)));
  });
}

json cmd_auth_loopback_stop(App& app, const Args&) {
  if (app.auth_loopback) app.auth_loopback->stop();
  return nullptr;
}

}  // namespace vlq::auth
