#pragma once
// Helpers shared by the GTK parts of the shell. Includes GTK: only for src/shell/*.cpp.
#include "shell/compat.h"

namespace vlq::shell {

// The 32x32 RGBA application icon decoded from the embedded PNG (a new reference), or null when
// the build has none or it cannot be decoded. Main thread.
GdkPixbuf* app_icon();

}  // namespace vlq::shell
