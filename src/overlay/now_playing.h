#pragma once
// The now-playing records that travel from the page to the hub and from the hub to overlay pages
// and tools, with their two JSON forms:
//  - the direct form (ordered_json): members in declared order; WebSocket texts and the body of
//    /api/control/state;
//  - the value form (json): objects sorted by key; /api/state and overlay_server_status.
// Floats are written shortest round-trip with ".0" for whole values; non-finite values as null.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_util.h"

namespace vlq::overlay {

struct Segment {
  std::string bg;    // CSS colour text, passed through unchecked
  std::string fg;    // CSS colour text, passed through unchecked
  std::string icon;  // icon key; the pages draw "bars" for unknown keys
  bool operator==(const Segment&) const = default;
};

struct TrackInfo {
  std::string title;
  std::string artist;
  std::string genre;
  double duration = 0.0;  // seconds; 0 when the page has none
  std::optional<Segment> segment;
  bool operator==(const TrackInfo&) const = default;
};

struct Snapshot {
  std::optional<TrackInfo> track;
  bool playing = false;
  double pos = 0.0;     // seconds
  double dur = 0.0;     // seconds
  double volume = 0.0;  // 0..1 as the page reports it
  bool muted = false;
  bool is_live = false;  // written "isLive"
};

// The audio engine's progress payload as the hub reads it.
struct P {
  double pos = 0.0;
  double dur = 0.0;
};

namespace ws {
struct SnapshotMsg {
  Snapshot snapshot;
};
struct Track {
  std::optional<TrackInfo> track;
};
struct PlayState {
  bool playing = false;
};
struct Progress {
  double pos = 0.0;
  double dur = 0.0;
};
struct Volume {
  double volume = 0.0;
  bool muted = false;
};
struct Config {
  std::string overlay;
  json config;
};
struct Configs {
  json configs = json::object();  // overlay name -> configuration
};
}  // namespace ws

using WsMessage =
    std::variant<ws::SnapshotMsg, ws::Track, ws::PlayState, ws::Progress, ws::Volume, ws::Config, ws::Configs>;

// Readers. Each throws JsonReadError with the reader's message.
TrackInfo read_track_info(const json& value);
Segment read_segment(const json& value);
// Reads the progress payload straight from its JSON text (object with pos and dur, or [pos, dur]).
P read_p(std::string_view text);

// Direct form.
ordered_json track_info_direct(const std::optional<TrackInfo>& track);
ordered_json snapshot_direct(const Snapshot& snapshot);
std::string write_ws_message(const WsMessage& message);

// Value form.
json track_info_to_value(const std::optional<TrackInfo>& track);
// The six-member status object of overlay_server_status (no isLive).
json snapshot_status_value(const Snapshot& snapshot);
// /api/state: the seven members of the snapshot plus `configs`.
json api_state_value(const Snapshot& snapshot, const json& configs);

// Compact JSON text; invalid UTF-8 in texts is replaced rather than failing.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);

}  // namespace vlq::overlay
