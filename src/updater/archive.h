#pragma once
// Extraction of a ZIP package into its update folder, and the choice of its installer. Entry
// names are remote text: nothing is written outside the folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/errors.h"

namespace vlq::updater {

struct ArchiveLimits {
  std::size_t max_entries = 1000;
  std::uint64_t max_total_bytes = 512ull * 1024 * 1024;
};

// True for the bytes of an executable installer: an ELF file (7F 45 4C 46) or a script ("#!").
bool is_executable_installer(std::string_view bytes);

// Extracts every entry of `zip` into `folder` (which must exist) and answers the path of the
// installer: of the top-level regular files that are executable installers, the first by byte
// order of their names, made 0700. Refuses absolute names, ".." components, backslashes,
// symbolic links and anything but files and folders (Archive); NoBinaryInArchive when no
// top-level file is an installer.
Result<std::string> extract_installer(std::string_view zip, const std::string& folder,
                                      const ArchiveLimits& limits = {});

}  // namespace vlq::updater
