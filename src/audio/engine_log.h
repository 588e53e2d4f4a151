#pragma once
// Log lines of the audio engine. They go to vlq::log like every other line; an observer (set by
// tests) also sees each line, so a test can wait for a line instead of sleeping.
#include <functional>
#include <string>
#include <string_view>

namespace vlq::audio::engine_log {

enum class Stream { Out, Err };
using Observer = std::function<void(Stream, const std::string& line)>;

// Any thread.
void out(std::string_view line);
void err(std::string_view line);

// Replaces the observer (empty: none). Any thread; the observer runs on the logging thread.
void set_observer(Observer observer);

}  // namespace vlq::audio::engine_log
