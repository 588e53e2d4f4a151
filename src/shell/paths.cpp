/*
 * Joins the application id to the user's data, cache or runtime base folder and creates the
 * result, answering an empty string on failure.
 */
#include "shell/paths.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include "shell/shell.h"

namespace vlq::shell {
namespace {

std::string under(const char* base) {
  if (!base || !*base) return {};
  char* path = g_build_filename(base, kAppId, nullptr);
  std::string out(path);
  g_free(path);
  return make_private_dir(out) ? out : std::string();
}

}  // namespace

bool make_private_dir(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) return false;
  // g_mkdir_with_parents leaves the mode of an existing folder alone, so this step narrows one
  // that was already there.
  return g_chmod(path.c_str(), 0700) == 0;
}

std::string app_data_dir() { return under(g_get_user_data_dir()); }
std::string app_cache_dir() { return under(g_get_user_cache_dir()); }

std::string app_runtime_dir() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    auto dir = under(runtime);
    if (!dir.empty()) return dir;
  }
  return app_cache_dir();
}

}  // namespace vlq::shell
