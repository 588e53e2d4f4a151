#pragma once
// The updater plug-in's four page commands ("plugin:updater|check", "|download", "|install",
// "|download_and_install") and its page script.
#include <string_view>

#include "bridge/command.h"
#include "bridge/plugin.h"
#include "updater/check.h"

namespace vlq::updater {

// Starts the named command on a thread of its own and answers true; false for any other name.
// A failed command rejects the page's call with its error text as a plain string. Main thread.
bool updater_invoke_handler(const UpdaterState& state, const PluginHost& host, std::string_view name,
                            const nlohmann::json& args, Reply reply);

// Removes, on a thread of its own, the update folders that earlier attempts left in the
// temporary folder (see remove_stale_update_folders). Called once at start.
void start_update_folder_sweep();

// The page script that adds `updater` to window.__VLQ__ (a function of the bridge's core).
std::string_view updater_page_script();

// What the check takes from the running program: its name and version, argv, executable, the
// build's package kind and the clean-up before exit.
AppFacts app_facts(const PluginHost& host);

}  // namespace vlq::updater
