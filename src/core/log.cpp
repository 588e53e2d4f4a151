/*
 * Writes a line and its newline to stdout or stderr as one flushed block, under a single mutex
 * shared by both streams.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vlq::log {
namespace {
std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE* stream, std::string_view line) {
  // Built before the lock is taken, so other threads do not wait for the copy.
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::lock_guard lock(write_mutex());
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}
}  // namespace

void out(std::string_view line) { write_line(stdout, line); }
void err(std::string_view line) { write_line(stderr, line); }

}  // namespace vlq::log
