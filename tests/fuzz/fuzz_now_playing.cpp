// Fuzz target: the now-playing readers (the progress payload read from its text, and the track
// record of set_now_playing). Input either reads or is refused with a JsonReadError; what reads
// writes to the overlay's texts without failing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json_util.h"
#include "overlay/now_playing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto p = vlq::overlay::read_p(text);
    (void)p;
  } catch (const vlq::JsonReadError&) {
  }
  const auto value = vlq::json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return 0;
  try {
    const auto track = vlq::overlay::read_track_info(value);
    (void)vlq::overlay::dump_compact(vlq::overlay::track_info_direct(track));
    (void)vlq::overlay::dump_compact(vlq::overlay::track_info_to_value(track));
  } catch (const vlq::JsonReadError&) {
  }
  return 0;
}
