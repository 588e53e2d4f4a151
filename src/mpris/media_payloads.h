#pragma once
// Readers of the page's media-display events. Both are strict: a payload that is not a JSON
// object, lacks a required member, repeats a member or holds a value of the wrong type is
// refused as a whole (nullopt); members of other names are skipped.
#include <optional>
#include <string>

namespace vlq::mpris {

// `smtc-track-update`: {title, artist, genre?, duration?}.
struct TrackPayload {
  std::string title;
  std::string artist;
  std::string genre;      // empty when absent
  double duration_s = 0;  // read for strictness, not shown
};

enum class PlaybackStatus { stopped, playing, paused };

std::optional<TrackPayload> read_track_payload(const std::string& payload_json);

// `smtc-play-state`: {state}. Returns the status named by `state` ("playing", "paused",
// "stopped", matched exactly); nullopt for an unreadable payload or any other state.
std::optional<PlaybackStatus> read_play_state(const std::string& payload_json);

}  // namespace vlq::mpris
