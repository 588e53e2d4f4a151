#pragma once
// What every route of the overlay server shares: the application handle (events to the page),
// the hub, the two control cells of the settings and the control-query store. The server keeps
// no copies of their contents, so a settings save or a page push is seen by the next request.
#include <functional>
#include <memory>
#include <string>

#include "bridge/app.h"
#include "overlay/overlay_hub.h"

namespace vlq::overlay {

// Readers of the settings' control switch and token, each taking that cell's read lock only for
// the copy. Any thread.
struct ControlCells {
  std::function<bool()> enabled;
  std::function<std::string()> token;
};

struct OverlayServerState {
  App* app = nullptr;  // lives for the whole process
  std::shared_ptr<OverlayHub> hub;
  ControlCells control;
  std::shared_ptr<ControlQueryStore> qs;
};

}  // namespace vlq::overlay
