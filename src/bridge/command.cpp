/*
 * Joins a command name and a subsystem name into one fixed English sentence.
 */
#include "bridge/command.h"

namespace vlq {

std::string not_built_text(std::string_view command, std::string_view subsystem) {
  return "Command " + std::string(command) + " is not available: the " + std::string(subsystem) +
         " is not built yet";
}

}  // namespace vlq
