/*
 * Declares the sign-in commands: start answers through reply, stop returns directly.
 */
#pragma once
#include "bridge/command_table.h"

namespace vlq::auth {
void cmd_auth_loopback_start(App& app, json args, Reply reply);
json cmd_auth_loopback_stop(App& app, const Args& args);
}  // namespace vlq::auth
