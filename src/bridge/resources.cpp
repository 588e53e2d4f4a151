#include "bridge/resources.h"

#include <sodium.h>

namespace vlq {

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  static const int sodium_ready = sodium_init();  // idempotent; the shell has normally run it
  (void)sodium_ready;
  // Drawn outside the lock; drawn again in the rare case the id is already in use.
  for (;;) {
    const std::uint32_t rid = randombytes_random();
    std::lock_guard lock(mutex_);
    if (resources_.try_emplace(rid, resource).second) return rid;
  }
}

std::shared_ptr<Resource> ResourceTable::find(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  std::shared_ptr<Resource> dropped;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  if (it == resources_.end()) return false;
  dropped = std::move(it->second);
  resources_.erase(it);
  return true;
}

void ResourceTable::clear() {
  std::map<std::uint32_t, std::shared_ptr<Resource>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(resources_);
}

std::string invalid_resource_text(std::uint32_t rid) {
  return "The resource id " + std::to_string(rid) + " is invalid.";
}

}  // namespace vlq
