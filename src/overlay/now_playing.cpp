/*
 * Turns JSON into now-playing records and the records back into JSON. The readers take each record
 * either as an object or as a positional array and throw on wrong types, missing members or wrong
 * lengths, so a caller gets a complete record or an exception. The direct writers build ordered
 * objects whose insertion order is the order in the text, and write_ws_message puts a type name in
 * front of them. The value writers build sorted objects, each larger one extending the smaller.
 * Both dump_compact overloads produce the final text with the same settings.
 */
#include "overlay/now_playing.h"

#include <cmath>

namespace vlq::overlay {
namespace {

// The JSON type is checked first so that a mismatch is reported with this reader's own message;
// numbers and null are not turned into text.
std::string read_string(const json& v) {
  if (!v.is_string()) throw invalid_type(v, "a string");
  return v.get<std::string>();
}

// Integers are accepted as well as fractions, so 180 reads as 180.0. Null and numeric text such as
// "180" are refused.
double read_f64(const json& v) {
  if (!v.is_number()) throw invalid_type(v, "f64");
  return v.get<double>();
}

// Null means no segment; any other value must read as a full one, so a broken segment throws
// instead of counting as absent.
std::optional<Segment> read_opt_segment(const json& v) {
  if (v.is_null()) return std::nullopt;
  return read_segment(v);
}

// A float as JSON: non-finite values become null in every form.
json number(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }
ordered_json number_direct(double x) { return std::isfinite(x) ? ordered_json(x) : ordered_json(nullptr); }

}  // namespace

// Reads an object or a [bg, fg, icon] array. Unknown object members are skipped, and a type error
// is thrown before missing members are looked for: {"bg": 1} complains about the type of bg, not
// about the absent fg.
Segment read_segment(const json& v) {
  Segment s;
  if (v.is_object()) {
    bool bg = false, fg = false, icon = false;
    for (const auto& [key, item] : v.items()) {
      if (key == "bg") s.bg = read_string(item), bg = true;
      else if (key == "fg") s.fg = read_string(item), fg = true;
      else if (key == "icon") s.icon = read_string(item), icon = true;
    }
    // When several members are absent, only the first in this order is named.
    if (!bg) throw missing_field("bg");
    if (!fg) throw missing_field("fg");
    if (!icon) throw missing_field("icon");
    return s;
  }
  if (v.is_array()) {
    // The length is checked before any element is read, so v[0] to v[2] exist below.
    if (v.size() < 3) throw invalid_length(v.size(), "struct Segment with 3 elements");
    if (v.size() > 3) throw invalid_length(v.size(), "fewer elements in array");
    s.bg = read_string(v[0]);
    s.fg = read_string(v[1]);
    s.icon = read_string(v[2]);
    return s;
  }
  throw invalid_type(v, "struct Segment");
}

// Only title and artist are required. Genre, duration and segment keep their defaults when left
// out, but when present they must have the right type; of these, only segment may be null.
TrackInfo read_track_info(const json& v) {
  TrackInfo t;
  if (v.is_object()) {
    bool title = false, artist = false;
    // Keys are visited in sorted order, but each is read independently, so the order of
    // type errors is the only thing that could differ from the page's text order.
    for (const auto& [key, item] : v.items()) {
      if (key == "title") t.title = read_string(item), title = true;
      else if (key == "artist") t.artist = read_string(item), artist = true;
      else if (key == "genre") t.genre = read_string(item);
      else if (key == "duration") t.duration = read_f64(item);
      else if (key == "segment") t.segment = read_opt_segment(item);
    }
    if (!title) throw missing_field("title");
    if (!artist) throw missing_field("artist");
    return t;
  }
  if (v.is_array()) {
    // The array form may stop early after the two required elements: ["A", "B"] leaves genre
    // empty, duration 0.0 and no segment, while a third element is read as genre.
    if (v.size() < 2) throw invalid_length(v.size(), "struct TrackInfo with 5 elements");
    if (v.size() > 5) throw invalid_length(v.size(), "fewer elements in array");
    t.title = read_string(v[0]);
    t.artist = read_string(v[1]);
    if (v.size() > 2) t.genre = read_string(v[2]);
    if (v.size() > 3) t.duration = read_f64(v[3]);
    if (v.size() > 4) t.segment = read_opt_segment(v[4]);
    return t;
  }
  throw invalid_type(v, "struct TrackInfo");
}

// Parses the text itself, then checks in this order: syntax, repeated members, missing members,
// types. As nothing is returned before all pass, a caller never sees a half-filled P.
P read_p(std::string_view text) {
  // The text is read directly so that a member given twice can be refused; a parsed value
  // would silently keep the last one.
  bool seen_pos = false, seen_dur = false;
  std::string duplicate;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Keys of the outermost object are reported at depth 1, so a "pos" nested deeper is not
    // counted. Only the first repeated name is kept for the message.
    if (event == json::parse_event_t::key && depth == 1 && duplicate.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      // Names other than pos and dur get a null pointer here and may repeat freely.
      bool* seen = key == "pos" ? &seen_pos : key == "dur" ? &seen_dur : nullptr;
      if (seen) {
        // For {"pos":1,"pos":2,"dur":3} the second key finds seen_pos already set, so duplicate
        // becomes "pos" and the text is refused after parsing.
        if (*seen) duplicate = key;
        *seen = true;
      }
    }
    // Returning true keeps every parsed element; the callback only watches.
    return true;
  };
  json v;
  try {
    v = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    // The library's parse error is rethrown as the one type that readers of this module promise.
    throw JsonReadError(e.what());
  }
  if (!duplicate.empty() && v.is_object()) throw duplicate_field(duplicate);
  P p;
  if (v.is_object()) {
    auto pos = v.find("pos");
    if (pos == v.end()) throw missing_field("pos");
    auto dur = v.find("dur");
    if (dur == v.end()) throw missing_field("dur");
    p.pos = read_f64(*pos);
    p.dur = read_f64(*dur);
    return p;
  }
  if (v.is_array()) {
    if (v.size() < 2) throw invalid_length(v.size(), "struct P with 2 elements");
    if (v.size() > 2) throw invalid_length(v.size(), "fewer elements in array");
    p.pos = read_f64(v[0]);
    p.dur = read_f64(v[1]);
    return p;
  }
  throw invalid_type(v, "struct P");
}

// The member set is fixed: a missing segment is written as null, not left out. No track at all
// gives a bare null instead of an object.
ordered_json track_info_direct(const std::optional<TrackInfo>& track) {
  if (!track) return nullptr;
  ordered_json o = ordered_json::object();
  o["title"] = track->title;
  o["artist"] = track->artist;
  o["genre"] = track->genre;
  o["duration"] = number_direct(track->duration);
  if (track->segment) {
    ordered_json s = ordered_json::object();
    s["bg"] = track->segment->bg;
    s["fg"] = track->segment->fg;
    s["icon"] = track->segment->icon;
    o["segment"] = std::move(s);
  } else {
    o["segment"] = nullptr;
  }
  return o;
}

ordered_json snapshot_direct(const Snapshot& s) {
  ordered_json o = ordered_json::object();
  o["track"] = track_info_direct(s.track);
  o["playing"] = s.playing;
  o["pos"] = number_direct(s.pos);
  o["dur"] = number_direct(s.dur);
  o["volume"] = number_direct(s.volume);
  o["muted"] = s.muted;
  o["isLive"] = s.is_live;
  return o;
}

namespace {

// Visitor that adds one message's members to the object it refers to. For Progress{1.5, 200} it
// adds pos 1.5 and then dur 200.0; the comma operators fix that order.
struct DirectWriter {
  ordered_json& o;
  void operator()(const ws::SnapshotMsg& m) { put("snapshot", snapshot_direct(m.snapshot)); }
  void operator()(const ws::Track& m) { put("track", track_info_direct(m.track)); }
  void operator()(const ws::PlayState& m) { put("playing", m.playing); }
  void operator()(const ws::Progress& m) { put("pos", number_direct(m.pos)), put("dur", number_direct(m.dur)); }
  void operator()(const ws::Volume& m) { put("volume", number_direct(m.volume)), put("muted", m.muted); }
  void operator()(const ws::Config& m) { put("overlay", m.overlay), put("config", ordered_json(m.config)); }
  void operator()(const ws::Configs& m) {
    // Clients always get an object under "configs", even if the message holds some other JSON
    // value.
    put("configs", m.configs.is_object() ? ordered_json(m.configs) : ordered_json::object());
  }
  void put(const char* key, ordered_json value) { o[key] = std::move(value); }
};

// Indexed by the variant's alternative number, so ws::Volume, at index 4, gives "volume". The
// assertion below compares only the counts; when alternatives are reordered, this list must be
// reordered by hand.
constexpr const char* kTypeNames[] = {"snapshot", "track", "play_state", "progress", "volume", "config", "configs"};
static_assert(std::size(kTypeNames) == std::variant_size_v<WsMessage>);

}  // namespace

std::string write_ws_message(const WsMessage& message) {
  ordered_json o = ordered_json::object();
  // Set before the visit so that "type" is the first member of the text.
  o["type"] = kTypeNames[message.index()];
  std::visit(DirectWriter{o}, message);
  return dump_compact(o);
}

json track_info_to_value(const std::optional<TrackInfo>& track) {
  if (!track) return nullptr;
  json o = json::object();
  o["title"] = track->title;
  o["artist"] = track->artist;
  o["genre"] = track->genre;
  o["duration"] = number(track->duration);
  // Each inner pair starts with a string, so the library builds an object here, not an array of
  // arrays.
  o["segment"] = track->segment ? json{{"bg", track->segment->bg}, {"fg", track->segment->fg},
                                       {"icon", track->segment->icon}}
                                 : json(nullptr);
  return o;
}

json snapshot_status_value(const Snapshot& s) {
  json o = json::object();
  o["track"] = track_info_to_value(s.track);
  o["playing"] = s.playing;
  o["pos"] = number(s.pos);
  o["dur"] = number(s.dur);
  o["volume"] = number(s.volume);
  o["muted"] = s.muted;
  return o;
}

// Extends the status object, so a member added there appears here too. Configs that are not an
// object are replaced by an empty one.
json api_state_value(const Snapshot& s, const json& configs) {
  json o = snapshot_status_value(s);
  o["isLive"] = s.is_live;
  o["configs"] = configs.is_object() ? configs : json::object();
  return o;
}

std::string dump_compact(const json& value) {
  // An indent of -1 keeps the text on one line, and false leaves non-ASCII letters as UTF-8
  // instead of escapes. The library's default error handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace vlq::overlay
