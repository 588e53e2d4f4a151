/*
 * Turns the JSON text of page events into typed values, or nullopt. Both readers first go through
 * parse_object, which settles syntax and repeated names, then fetch members by name and check
 * their types before converting, so a get never meets the wrong type.
 */
#include "mpris/media_payloads.h"

#include <set>
#include <vector>

#include "core/json_util.h"

namespace vlq::mpris {
namespace {

// Parses `text` as a JSON object; nullopt when it is not one or when any object in it repeats
// a member name (the default parser would silently keep the last one).
std::optional<json> parse_object(const std::string& text) {
  // One set of names per object still open, innermost last, so a name repeats only within its own
  // object: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  const json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default:
        break;
    }
    // Returning false would drop the element from the result; duplicates are only flagged here and
    // refused after the parse.
    return true;
  };
  // With exceptions off, malformed text gives a discarded value, which is_object() below rejects
  // too.
  json value = json::parse(text, check, /*allow_exceptions=*/false);
  if (duplicate || !value.is_object()) return std::nullopt;
  return value;
}

// The pointer leads into `object` and is valid only while that lives; nullptr means the member is
// absent, not that it is null.
const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<TrackPayload> read_track_payload(const std::string& payload_json) {
  const auto object = parse_object(payload_json);
  if (!object) return std::nullopt;
  const json* title = member(*object, "title");
  const json* artist = member(*object, "artist");
  const json* genre = member(*object, "genre");
  const json* duration = member(*object, "duration");
  if (!title || !title->is_string() || !artist || !artist->is_string()) return std::nullopt;
  // Optional means it may be left out: "genre": null is present but no string, so it refuses the
  // payload.
  if (genre && !genre->is_string()) return std::nullopt;
  // Integers count as numbers too: 180 is read as 180.0.
  if (duration && !duration->is_number()) return std::nullopt;
  TrackPayload track;
  track.title = title->get<std::string>();
  track.artist = artist->get<std::string>();
  if (genre) track.genre = genre->get<std::string>();
  if (duration) track.duration_s = duration->get<double>();
  return track;
}

std::optional<PlaybackStatus> read_play_state(const std::string& payload_json) {
  const auto object = parse_object(payload_json);
  if (!object) return std::nullopt;
  const json* state = member(*object, "state");
  if (!state || !state->is_string()) return std::nullopt;
  const auto& text = state->get_ref<const std::string&>();
  if (text == "playing") return PlaybackStatus::playing;
  if (text == "paused") return PlaybackStatus::paused;
  if (text == "stopped") return PlaybackStatus::stopped;
  return std::nullopt;
}

}  // namespace vlq::mpris
