// The overlay and control server is not part of this build yet.
#include "overlay/overlay_hub.h"

namespace vlq::overlay {
void overlay_server_run(App&, std::uint16_t) {}
}  // namespace vlq::overlay
