/*
 * Passes each pushed text to every receiver through a fixed ring, without waiting for slow
 * readers. `tail` counts all pushes, and each receiver keeps its own position in that count; both
 * are taken modulo kCapacity to find a slot. push() only stores, so wake() must follow for the
 * wakers to run.
 */
#include "overlay/broadcast.h"

namespace vlq::overlay {

// Starts as an empty list, not null, because wake() and the waker edits dereference it unchecked.
BroadcastChannel::BroadcastChannel() : state_(std::make_shared<Receiver::State>()) {
  state_->wakers = std::make_shared<const std::vector<std::pair<std::uint64_t, Waker>>>();
}

void BroadcastChannel::push(SharedText text) {
  SharedText overwritten;  // released after the lock
  std::lock_guard lock(state_->mutex);
  // Swapping the old text out first keeps its last reference from being dropped under the mutex.
  overwritten.swap(state_->ring[state_->tail % kCapacity]);
  state_->ring[state_->tail % kCapacity] = std::move(text);
  ++state_->tail;
}

void BroadcastChannel::wake() {
  std::shared_ptr<const std::vector<std::pair<std::uint64_t, Waker>>> wakers;
  {
    std::lock_guard lock(state_->mutex);
    wakers = state_->wakers;
  }
  // Called without the mutex, so a waker may itself receive or edit the waker list. The loop runs
  // over a snapshot: a waker removed meanwhile can still be called once.
  for (const auto& [id, waker] : *wakers) waker();
}

BroadcastChannel::Receiver BroadcastChannel::subscribe() {
  std::lock_guard lock(state_->mutex);
  // Starting at the tail, a new receiver sees only later pushes.
  return Receiver(state_, state_->tail);
}

std::uint64_t BroadcastChannel::add_waker(Waker waker) {
  std::lock_guard lock(state_->mutex);
  // The list is copied and replaced, never edited in place, since wake() may be walking the old
  // one.
  auto next = std::make_shared<std::vector<std::pair<std::uint64_t, Waker>>>(*state_->wakers);
  const auto id = state_->next_waker_id++;
  next->emplace_back(id, std::move(waker));
  state_->wakers = std::move(next);
  return id;
}

void BroadcastChannel::remove_waker(std::uint64_t id) {
  std::lock_guard lock(state_->mutex);
  auto next = std::make_shared<std::vector<std::pair<std::uint64_t, Waker>>>(*state_->wakers);
  std::erase_if(*next, [id](const auto& entry) { return entry.first == id; });
  state_->wakers = std::move(next);
}

BroadcastChannel::RecvStatus BroadcastChannel::Receiver::try_recv(SharedText& out, std::uint64_t& lost) {
  std::lock_guard lock(state_->mutex);
  if (next_ == state_->tail) return RecvStatus::Empty;
  // With capacity 4, tail 10 and next_ 3, the oldest text kept is 6, so lost is 3. `out` stays
  // untouched, and the next call reads from 6.
  if (state_->tail - next_ > kCapacity) {
    const auto oldest = state_->tail - kCapacity;
    lost = oldest - next_;
    next_ = oldest;
    return RecvStatus::Lagged;
  }
  out = state_->ring[next_ % kCapacity];
  ++next_;
  return RecvStatus::Value;
}

void BroadcastChannel::Receiver::skip_to_end() {
  std::lock_guard lock(state_->mutex);
  next_ = state_->tail;
}

}  // namespace vlq::overlay
