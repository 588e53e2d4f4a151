#pragma once
// The loopback receiver of the browser sign-in: a tiny HTTP server on 127.0.0.1 at a port the
// system picks, living for one sign-in attempt (at most kReceiverLifetime). The browser lands
// on /callback with the authorisation code or an error; the receiver hands both to the page as
// the event `auth-loopback`, raises the main window and answers with a static page. The back
// end never sees a token: the page exchanges the code.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace vlq {

class App;

namespace auth {
class Receiver;
}

inline constexpr std::chrono::seconds kReceiverLifetime{1800};

// Shared state: the stop signal of the newest receiver (at most one). A signal whose receiver
// already ended may still sit here; firing it then does nothing.
struct AuthLoopback {
  // Takes the stored signal out and fires it. Any thread; never fails.
  void stop();

  std::mutex mutex;                          // guards `current`; never held across I/O
  std::shared_ptr<auth::Receiver> current;  // the stop signal of the newest receiver
};

namespace auth {

struct StartOptions {
  std::chrono::milliseconds lifetime = kReceiverLifetime;
};

// Stops the previous receiver, binds 127.0.0.1:0, starts serving on the app's runtime and logs
// the address. Gives the bound port or the error text. Any thread.
std::variant<std::uint16_t, std::string> auth_loopback_start(App& app, AuthLoopback& state,
                                                             StartOptions options = {});

}  // namespace auth
}  // namespace vlq
