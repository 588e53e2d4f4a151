// Placeholder until the web-view shell lands.
#include "app/run.h"
#include "core/log.h"

namespace vlq::app {
int run(int, char**) {
  log::err("error running Velquist Library: the web-view shell is not built yet");
  return 101;
}
}  // namespace vlq::app
