#pragma once
#include <optional>
#include <string>

#include "bridge/app.h"

namespace vlq::mpris {
// Puts the player on the desktop's media controls (MPRIS2 on the session bus) and listens for
// `smtc-track-update`, `smtc-play-state`, `audio-playing`, `audio-ended` and `audio-stopped`; the controls' buttons emit
// `smtc-play`, `smtc-pause`, `smtc-stop`, `smtc-next` and `smtc-previous` (no payload) from
// the controls' own thread. Main thread, once, in the setup step; the window "main" must exist.
// Returns an error text on failure, with nothing registered; the program goes on without
// media controls.
std::optional<std::string> smtc_register(App& app);
}  // namespace vlq::mpris
