/*
 * Turns JSON into the settings record and back. Reading is driven by member tables: a text is
 * parsed under a watcher for depth and repeated keys, then a generic record reader hands each
 * value to the strict reader its table entry names, and the first bad value throws out of the
 * whole read. Writing goes the other way by hand, one assignment per member. A member therefore
 * lives in two places, its table and its writer, and must be in both to survive a save and a
 * reload.
 */
#include "settings/settings.h"

#include <array>
#include <cstddef>
#include <limits>
#include <unordered_set>

namespace vlq::settings {
namespace {

// Nesting deeper than this fails the file read; it also keeps the writer's recursion bounded.
constexpr int kMaxDepth = 128;

// ---- member readers: types are strict, ranges are not checked ----

bool read_bool(const json& v) {
  if (!v.is_boolean()) throw invalid_type(v, "a boolean");
  return v.get<bool>();
}

// Integers pass too: 3 reads as 3.0.
double read_f64(const json& v) {
  if (!v.is_number()) throw invalid_type(v, "f64");
  return v.get<double>();
}

// A non-negative integer that fits T; a number with a fraction or exponent is the wrong type.
template <class T>
T read_unsigned(const json& v, std::string_view expected) {
  // The parser stores non-negative integers as unsigned, so a port of 9007 from a text arrives
  // here.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Tested before the narrowing cast, which would wrap: for a u16, 65535 passes, while 65536
    // would become 0.
    if (u > std::numeric_limits<T>::max()) throw invalid_value(v, expected);
    return static_cast<T>(u);
  }
  // Reached by negative integers and by values built in code from a signed type.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) throw invalid_value(v, expected);
    return static_cast<T>(i);
  }
  // Also the end for 9007.0: the parser makes it a floating-point number, whole or not.
  throw invalid_type(v, expected);
}

std::string read_string(const json& v) {
  if (!v.is_string()) throw invalid_type(v, "a string");
  return v.get<std::string>();
}

// Null and an absent member both end as nullopt; a plain string member refuses null.
std::optional<std::string> read_opt_string(const json& v) {
  if (v.is_null()) return std::nullopt;
  return read_string(v);
}

// ---- records: an object (members by name) or an array (members by position) ----

template <class R>
struct Member {
  std::string_view name;
  // A plain function pointer, so the table lambdas cannot capture anything.
  void (*read)(R& record, const json& value);
};

enum class Absent { TakesDefault, Fails };

// Starts from a default record and overwrites what the value supplies, noting each table slot it
// filled. Both forms share one table: its names serve objects, its order serves arrays.
template <class R, std::size_t N>
R read_record(const json& v, std::string_view expected, const std::array<Member<R>, N>& members, Absent absent) {
  R record{};
  std::array<bool, N> seen{};
  if (v.is_object()) {
    for (const auto& [key, item] : v.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (members[i].name == key) {
          members[i].read(record, item);
          seen[i] = true;
          break;
        }
      }  // an unknown member is skipped
    }
  } else if (v.is_array()) {
    // A shorter array fills the leading members only: for Settings, [false, 8080] sets
    // server_enabled and port and leaves the other four at their defaults. A longer one has values
    // without a member and fails.
    if (v.size() > N) throw invalid_length(v.size(), "fewer elements in array");
    for (std::size_t i = 0; i < v.size(); ++i) {
      members[i].read(record, v[i]);
      seen[i] = true;
    }
    // Three elements for a profile fail here with a length error, before the check below could
    // report a missing name.
    if (absent == Absent::Fails && v.size() < N) {
      throw invalid_length(v.size(), std::string(expected) + " with " + std::to_string(N) + " elements");
    }
  } else {
    throw invalid_type(v, expected);
  }
  if (absent == Absent::Fails) {
    // Only the object form can still have gaps here; the first one in table order is reported.
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) throw missing_field(members[i].name);
    }
  }
  return record;
}

// The order is part of the array format: inserting an entry in the middle shifts the meaning of
// each later element. A null for params counts as present.
const std::array<Member<OverlayProfile>, 4> kProfileMembers{{
    {"id", [](OverlayProfile& r, const json& v) { r.id = read_string(v); }},
    {"overlay", [](OverlayProfile& r, const json& v) { r.overlay = read_string(v); }},
    {"name", [](OverlayProfile& r, const json& v) { r.name = read_string(v); }},
    {"params", [](OverlayProfile& r, const json& v) { r.params = v; }},
}};

OverlayProfile read_profile(const json& v) {
  return read_record(v, "struct OverlayProfile", kProfileMembers, Absent::Fails);
}

// One bad profile fails the whole list; none is dropped quietly. Equal ids are not looked for.
std::vector<OverlayProfile> read_profiles(const json& v) {
  if (!v.is_array()) throw invalid_type(v, "a sequence");
  std::vector<OverlayProfile> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(read_profile(item));
  return out;
}

const std::array<Member<AudioSettings>, 12> kAudioMembers{{
    {"crossfade_duration", [](AudioSettings& r, const json& v) { r.crossfade_duration = read_f64(v); }},
    {"volume", [](AudioSettings& r, const json& v) { r.volume = read_f64(v); }},
    {"fade_out_ms", [](AudioSettings& r, const json& v) { r.fade_out_ms = read_unsigned<std::uint32_t>(v, "u32"); }},
    {"fade_in_ms", [](AudioSettings& r, const json& v) { r.fade_in_ms = read_unsigned<std::uint32_t>(v, "u32"); }},
    {"output_device", [](AudioSettings& r, const json& v) { r.output_device = read_opt_string(v); }},
    {"disable_visualizer", [](AudioSettings& r, const json& v) { r.disable_visualizer = read_bool(v); }},
    {"disable_vinyl", [](AudioSettings& r, const json& v) { r.disable_vinyl = read_bool(v); }},
    {"playlist_shuffle", [](AudioSettings& r, const json& v) { r.playlist_shuffle = read_bool(v); }},
    {"compact_mode", [](AudioSettings& r, const json& v) { r.compact_mode = read_bool(v); }},
    {"season_art_off", [](AudioSettings& r, const json& v) { r.season_art_off = read_bool(v); }},
    {"season_fx_off", [](AudioSettings& r, const json& v) { r.season_fx_off = read_bool(v); }},
    {"season_intensity", [](AudioSettings& r, const json& v) { r.season_intensity = read_f64(v); }},
}};

const std::array<Member<ControlSettings>, 2> kControlMembers{{
    {"enabled", [](ControlSettings& r, const json& v) { r.enabled = read_bool(v); }},
    {"token", [](ControlSettings& r, const json& v) { r.token = read_string(v); }},
}};

const std::array<Member<Settings>, 6> kSettingsMembers{{
    {"server_enabled", [](Settings& r, const json& v) { r.server_enabled = read_bool(v); }},
    {"port", [](Settings& r, const json& v) { r.port = read_unsigned<std::uint16_t>(v, "u16"); }},
    {"profiles", [](Settings& r, const json& v) { r.profiles = read_profiles(v); }},
    {"current", [](Settings& r, const json& v) { r.current = v; }},
    {"audio",
     [](Settings& r, const json& v) {
       // An empty object gives the default audio settings, but null is a type error.
       r.audio = read_record(v, "struct AudioSettings", kAudioMembers, Absent::TakesDefault);
     }},
    {"control",
     [](Settings& r, const json& v) {
       r.control = read_record(v, "struct ControlSettings", kControlMembers, Absent::TakesDefault);
     }},
}};

// ---- writer ----

ordered_json audio_to_json(const AudioSettings& a) {
  // An ordered_json object keeps insertion order, so the order of these assignments is the order
  // in the output.
  ordered_json out = ordered_json::object();
  out["crossfade_duration"] = a.crossfade_duration;
  out["volume"] = a.volume;
  out["fade_out_ms"] = a.fade_out_ms;
  out["fade_in_ms"] = a.fade_in_ms;
  // An absent device is written as null, which read_opt_string turns back into nullopt.
  out["output_device"] = a.output_device ? ordered_json(*a.output_device) : ordered_json(nullptr);
  out["disable_visualizer"] = a.disable_visualizer;
  out["disable_vinyl"] = a.disable_vinyl;
  out["playlist_shuffle"] = a.playlist_shuffle;
  out["compact_mode"] = a.compact_mode;
  out["season_art_off"] = a.season_art_off;
  out["season_fx_off"] = a.season_fx_off;
  out["season_intensity"] = a.season_intensity;
  return out;
}

// Line and column (1-based) of a byte offset, for syntax errors. The message never quotes the
// text itself: the file holds the control token.
std::string position_text(std::string_view text, std::size_t byte) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

Settings settings_from_json(const json& value) {
  return read_record(value, "struct Settings", kSettingsMembers, Absent::TakesDefault);
}

Settings settings_from_file_text(std::string_view text) {
  // Must come before the parse, since the parser skips this mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) throw JsonReadError("byte-order mark before the value at line 1 column 1");

  // The parser keeps the last of two equal keys silently, so each open object remembers its keys.
  std::vector<std::unordered_set<std::string>> open_objects;
  // The parser calls this for each event while it reads, so a throw here stops the read at once.
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // The outermost value has depth 0, so 128 nested levels pass and the 129th fails.
        if (depth >= kMaxDepth) throw JsonReadError("recursion limit exceeded");
        // Arrays have no keys and get no set, so the last set belongs to the innermost open
        // object. The same key in an outer and an inner object is no duplicate.
        if (event == json::parse_event_t::object_start) open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second) {
          throw duplicate_field(parsed.get<std::string>());
        }
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    // False would make the parser drop the value.
    return true;
  };

  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::parse_error& e) {
    // The parser counts bytes from 1, with 0 for no position; position_text wants an offset from
    // 0. This handler must precede the next, whose type is the base class.
    throw JsonReadError("invalid JSON at " + position_text(text, e.byte > 0 ? e.byte - 1 : 0));
  } catch (const json::exception& e) {
    // Not a syntax error but just as unreadable: a number too large for a double.
    std::string what = e.what();
    // Cuts the library's "[json.exception...] " tag and keeps the readable rest.
    if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != std::string::npos)
      what.erase(0, end + 2);
    throw JsonReadError(what);
  }
  return settings_from_json(value);
}

// Both text forms come from this value, so they differ in blanks only, and both carry the control
// token.
ordered_json settings_to_ordered_json(const Settings& s) {
  ordered_json profiles = ordered_json::array();
  for (const auto& p : s.profiles) {
    ordered_json item = ordered_json::object();
    item["id"] = p.id;
    item["overlay"] = p.overlay;
    item["name"] = p.name;
    item["params"] = ordered_json(p.params);
    profiles.push_back(std::move(item));
  }
  ordered_json control = ordered_json::object();
  control["enabled"] = s.control.enabled;
  control["token"] = s.control.token;

  ordered_json out = ordered_json::object();
  out["server_enabled"] = s.server_enabled;
  out["port"] = s.port;
  out["profiles"] = std::move(profiles);
  out["current"] = ordered_json(s.current);  // free objects keep their ascending key order
  out["audio"] = audio_to_json(s.audio);
  out["control"] = std::move(control);
  return out;
}

// dump throws on a string that is not valid UTF-8; SettingsStore::persist catches that and returns
// its text as the error.
std::string settings_to_pretty(const Settings& settings) { return settings_to_ordered_json(settings).dump(2); }

std::string settings_to_compact(const Settings& settings) { return settings_to_ordered_json(settings).dump(); }

}  // namespace vlq::settings
