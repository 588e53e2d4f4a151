#pragma once
#include <optional>
#include <string>

#include "bridge/app.h"

namespace vlq::mpris {
// Registers the media transport controls. Returns an error text on failure.
std::optional<std::string> smtc_register(App& app);
}  // namespace vlq::mpris
