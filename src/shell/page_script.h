#pragma once
// The script the shell injects into the app's top-level page at document start: the global
// objects window.__VLQ__ and window.__VLQ_INTERNALS__, drag regions and "_blank" links. GTK-free.
#include <string>
#include <string_view>
#include <vector>

namespace vlq::shell {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kMessageHandlerName = "vlq";
// The event the page hears when the window is asked to close (close-request handshake).
inline constexpr const char* kCloseRequestedEvent = "vlq://close-requested";
// The event the page hears when the window becomes unseen or seen again ({"visible": bool}):
// minimised, hidden or fully covered by other windows counts as unseen.
inline constexpr const char* kWindowVisibilityEvent = "window-visibility";
// The attribute that marks a drag region: pressing an element carrying it and moving the pointer
// moves the window, a double press toggles maximise. Children of the element are not drag
// regions themselves.
inline constexpr const char* kDragRegionAttribute = "data-vlq-drag-region";

// The script text holding `secret`, the per-launch token that authenticates bridge calls. Only
// this script, injected into the top frame of the app's own origin, holds it; a frame of another
// origin cannot read it, so its calls are refused.
// `plugins` are the plug-ins' page scripts, each the text of a function expression that takes the
// bridge's core ({invoke, registerCallback, unregisterCallback, channelReference}) and answers
// an object whose members are added to window.__VLQ__ before it is frozen.
std::string page_bridge_script(std::string_view secret, const std::vector<std::string>& plugins = {});

// The script that hands a batch of events to the page: `batch_json` is a JSON array of
// [name, payload] pairs.
std::string page_dispatch_script(std::string_view batch_json);

}  // namespace vlq::shell
