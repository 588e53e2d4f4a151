#pragma once
// The persistent preferences record, its strict readers and its two writers.
//
// Members are declared in the order they appear in settings.json and in the get_settings reply.
// The back end checks types only, never ranges: the settings dialog owns the limits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"

namespace vlq::settings {

struct AudioSettings {
  double crossfade_duration = 3.0;  // seconds
  double volume = 0.3;              // 0 to 1, set when the page starts
  std::uint32_t fade_out_ms = 220;
  std::uint32_t fade_in_ms = 280;
  std::optional<std::string> output_device;  // absent: the system default device
  bool disable_visualizer = false;
  bool disable_vinyl = false;
  bool playlist_shuffle = true;
  bool compact_mode = false;
  bool season_art_off = false;
  bool season_fx_off = false;
  double season_intensity = 1.0;

  bool operator==(const AudioSettings&) const = default;
};

// A saved set of overlay parameters. Every member is required.
struct OverlayProfile {
  std::string id;
  std::string overlay;  // "vinyl", "ticker", "genre-card" or "progress-ring"
  std::string name;
  json params;  // opaque parameter object (may be null)

  bool operator==(const OverlayProfile&) const = default;
};

struct ControlSettings {
  bool enabled = true;
  std::string token;  // empty: not yet generated; never null

  bool operator==(const ControlSettings&) const = default;
};

struct Settings {
  bool server_enabled = true;
  std::uint16_t port = 9007;
  std::vector<OverlayProfile> profiles;
  json current = json::object();  // overlay id -> parameter object; any JSON value, null kept
  AudioSettings audio;
  ControlSettings control;

  bool operator==(const Settings&) const = default;
};

// Reads the text of settings.json. Stricter than the argument reader: a byte-order mark, a
// member that occurs twice in one object, or anything but JSON whitespace after the value fails.
// Throws JsonReadError; nothing of a partly read text is returned.
Settings settings_from_file_text(std::string_view text);

// Reads an already parsed value (the `settings` argument of save_settings): an object, or an
// array of the member values in member order. Unknown members are skipped at every level, an
// absent member takes its default (except in a profile, where all four are required). Throws
// JsonReadError with the reader's message, e.g. "invalid type: string \"9007\", expected u16".
Settings settings_from_json(const json& value);

// The file form: two blanks of indent per level, no line break after the closing brace.
std::string settings_to_pretty(const Settings& settings);
// The get_settings form: no blanks, no line breaks.
std::string settings_to_compact(const Settings& settings);
// The record as a JSON value, members in declared order.
ordered_json settings_to_ordered_json(const Settings& settings);

}  // namespace vlq::settings
