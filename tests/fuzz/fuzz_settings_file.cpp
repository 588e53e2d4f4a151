// Fuzz target: settings.json as start-up reads it. Any text either reads or is refused with a
// JsonReadError (which start-up turns into "kept aside, defaults"); a record that reads writes
// back to a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_util.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vlq::settings::Settings record;
  try {
    record = vlq::settings::settings_from_file_text(text);
  } catch (const vlq::JsonReadError&) {
    return 0;
  }
  const auto again = vlq::settings::settings_from_file_text(vlq::settings::settings_to_pretty(record));
  if (!(again == record)) std::abort();
  return 0;
}
