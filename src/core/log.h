#pragma once
// Line logger: every line is written whole (one write, flushed) so lines from different threads
// never interleave. Callers include the bracketed tag in the line ("[VLQLibrary] ...").
#include <string_view>

namespace vlq::log {

// Standard output. Any thread.
void out(std::string_view line);
// Standard error. Any thread.
void err(std::string_view line);

}  // namespace vlq::log
