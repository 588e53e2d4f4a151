#pragma once
// The resource table of a window: objects the back end hands the page by number (an offered
// update, downloaded bytes). Numbers are unsigned 32-bit ids drawn from the system's random
// source, never counters. The lock is held only for one add, lookup or close. Any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vlq {

// Anything kept in a resource table.
class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  // Keeps `resource` under a fresh id and answers the id.
  std::uint32_t add(std::shared_ptr<Resource> resource);
  // The resource under `rid` when it exists and is a T; null otherwise.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(find(rid));
  }
  // Removes the resource; false when `rid` names none.
  bool close(std::uint32_t rid);
  // Removes every resource (the clean-up before exit).
  void clear();

 private:
  std::shared_ptr<Resource> find(std::uint32_t rid) const;

  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;  // guarded by mutex_
};

// "The resource id <rid> is invalid."
std::string invalid_resource_text(std::uint32_t rid);

}  // namespace vlq
