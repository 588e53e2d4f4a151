#pragma once
// What the shell lends a plug-in's commands beside the application: the calling window's
// resource table, the process as the shell recorded it at start, and the clean-up before exit.
#include <functional>
#include <string>
#include <vector>

#include "bridge/resources.h"

namespace vlq {

class App;

// The process as recorded at start. Immutable.
struct ProcessInfo {
  std::vector<std::string> args;  // the command line, the program's path first
  std::string exe_path;           // the running executable (/proc/self/exe); empty when unknown
  std::string exe_error;          // then: why
};

// Keeps `argv` and reads /proc/self/exe.
ProcessInfo record_process(int argc, char** argv);

struct PluginHost {
  App* app = nullptr;                   // events (channels to the page)
  ResourceTable* resources = nullptr;   // the table of the window "main" (the one window and web view)
  const ProcessInfo* process = nullptr;
  // Empties the resource table and asks the main thread to hide the window. Any thread; does
  // not end the process.
  std::function<void()> exit_cleanup;
};

}  // namespace vlq
