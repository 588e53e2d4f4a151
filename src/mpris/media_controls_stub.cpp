/*
 * Always answers with an error text, leaving the App untouched and nothing registered.
 */
#include "mpris/media_controls.h"

namespace vlq::mpris {
std::optional<std::string> smtc_register(App&) { return std::string("media controls are not built yet"); }
}  // namespace vlq::mpris
