#pragma once
// The player as other programs on the desktop see it: an MPRIS2 object (root and Player
// interfaces) at /org/mpris/MediaPlayer2 under the bus name org.mpris.MediaPlayer2.vlq_library
// on the session bus. Media keys, desktop media widgets and tools such as playerctl read its
// track and status and press its buttons; each button press becomes one page event.
//
// It keeps a private bus connection and one thread of its own that answers the bus's calls, so
// it never waits for the GTK main loop. Destroying it releases the name and closes the
// connection; the program keeps its player for the life of the process.
#include <memory>
#include <string>
#include <variant>

#include "bridge/app.h"
#include "mpris/media_payloads.h"

namespace vlq::mpris {

inline constexpr const char* kBusName = "org.mpris.MediaPlayer2.vlq_library";

class MprisPlayer {
 public:
  // Connects to the session bus, exports the object (status Stopped, title "Ready", the
  // product name as artist) and takes the bus name. Any thread. On failure: the reason
  // ("session bus: ...", "export: ...", "bus name: ...") and nothing is left on the bus.
  // `app` must outlive the player: button presses emit through it.
  static std::variant<std::shared_ptr<MprisPlayer>, std::string> start(App& app);

  ~MprisPlayer();
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  // Shows the track's title and artist, and its genre as album title (none when empty, never an
  // earlier track's). Empty title and artist mean that no track is loaded any more. Any thread.
  void show_track(const TrackPayload& track);
  // Takes the reported playback status. The status shown follows one rule: Playing while
  // something plays; otherwise Paused while a track is loaded and Stopped when none is, so that
  // "paused" and "stopped" show the same for the same player. A change is announced. Any thread.
  void set_status(PlaybackStatus status);

  struct Impl;

 private:
  explicit MprisPlayer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vlq::mpris
