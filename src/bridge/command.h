#pragma once
// Page commands: every call settles exactly once, resolved with a JSON value or rejected with an
// error text.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vlq {

class App;

// Thrown by a command body to reject the call with what().
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandReply {
  bool ok = true;
  nlohmann::json value;  // the result, or the error text (a JSON string) when !ok
  static CommandReply resolve(nlohmann::json v) { return {true, std::move(v)}; }
  static CommandReply reject(std::string text) { return {false, nlohmann::json(std::move(text))}; }
};

// Settles the page's call. May be called from any thread; the shell hands it to the main thread.
using Reply = std::function<void(CommandReply)>;

// The one entry point of page commands (the table is in src/app/commands.cpp).
// Main thread. Sync commands reply before returning; async ones reply later from the runtime.
void invoke_handler(App& app, std::string_view name, const nlohmann::json& args, Reply reply);

// The text of a command whose subsystem is not part of this build yet.
std::string not_built_text(std::string_view command, std::string_view subsystem);

}  // namespace vlq
