#pragma once
// The deep-link service: links of the program's own scheme ("vlq:") given on the command line of
// the first launch or handed over by a second launch. Main thread only.
#include <optional>
#include <string>
#include <vector>

namespace vlq::shell {

inline constexpr const char* kDeepLinkScheme = "vlq";

// The link of an argument list (program path first): set only when the list holds exactly one
// argument after the program path and it is a valid URL of the "vlq" scheme.
std::optional<std::string> deep_link_of(const std::vector<std::string>& argv);

class DeepLinks {
 public:
  // The links the program was started with, or the latest handed-over one; nullopt when none.
  std::optional<std::vector<std::string>> current() const;
  void set_current(std::string url) { current_ = std::move(url); }

 private:
  std::optional<std::string> current_;
};

}  // namespace vlq::shell
