#pragma once
// Signatures of command bodies. A sync body decodes its arguments with Args (in the command's
// key order), runs on the main thread and returns the result or throws (InvalidArgs,
// CommandError). An async body is started on the main thread, decodes inside its task on the
// runtime and settles through `reply`.
#include "bridge/app.h"
#include "bridge/args.h"
#include "bridge/command.h"

namespace vlq {

using SyncCommandBody = json (*)(App& app, const Args& args);
using AsyncCommandBody = void (*)(App& app, json args, Reply reply);

}  // namespace vlq
