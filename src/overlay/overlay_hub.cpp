/*
 * Keeps the current track, playback state and overlay configurations, and sends each announced
 * change to subscribers as ready-made text. Engine events enter through the on_audio functions at
 * the end and page commands through the member functions; both end in a state change, a version
 * step and queued texts. Staging a track is the exception: it stays private until promote_pending
 * moves it into the snapshot. subscribe and resync pair a receiver with copies of the state, using
 * the same order lock as the writers.
 */
#include "overlay/overlay_hub.h"

#include <vector>

namespace vlq {

using overlay::SharedText;
using overlay::Snapshot;
using overlay::TrackInfo;
using overlay::WsMessage;
namespace ws = overlay::ws;

namespace {

// Renders the message once; the shared, constant string can then be queued without rendering it
// again for each receiver.
SharedText text_of(const WsMessage& message) {
  return std::make_shared<const std::string>(overlay::write_ws_message(message));
}

}  // namespace

// Every writer follows one pattern: build its texts with no lock held; under order_mutex_ change
// the state (under the state's own lock) and queue the texts; release; then wake the server.

template <class Change>
void OverlayHub::change_snapshot(const SharedText& text, Change&& change) {
  {
    std::lock_guard order(order_mutex_);
    {
      std::unique_lock lock(snapshot_mutex_);
      change(snapshot_);
    }
    // Moves on even when there is no text, since cached copies of the snapshot are out of date
    // either way.
    version_.fetch_add(1, std::memory_order_release);
    if (text) channel_.push(text);
  }
  if (text) channel_.wake();
}

// Takes no order lock and leaves the version alone, because a staged track is not part of the
// snapshot. Staging again replaces the earlier track.
void OverlayHub::stage_track(TrackInfo track) {
  std::optional<TrackInfo> old;  // discarded after the lock
  std::unique_lock lock(pending_mutex_);
  old = std::exchange(pending_, std::move(track));
}

void OverlayHub::promote_pending() {
  std::optional<TrackInfo> staged;
  {
    std::unique_lock lock(pending_mutex_);
    // The swap empties the slot, so a staged track is promoted once; a repeated start event finds
    // nothing and returns below.
    staged.swap(pending_);
  }
  if (!staged) return;
  change_snapshot(text_of(ws::Track{staged}), [&](Snapshot& snap) {
    // The duration must be read before the track is moved away. The message text already holds its
    // own copy, and pos is left as it was.
    snap.dur = staged->duration;
    snap.track = std::move(staged);
  });
}

template <class Change>
void OverlayHub::show_at_start(TrackInfo track, Change&& change) {
  std::optional<TrackInfo> old_pending;  // discarded after the locks
  // Both texts are built before the track is moved into the snapshot below.
  const auto track_text = text_of(ws::Track{track});
  const auto progress_text = text_of(ws::Progress{0.0, track.duration});
  {
    std::lock_guard order(order_mutex_);
    {
      std::unique_lock lock(pending_mutex_);
      // Dropped under the order lock, and the pending lock is released before the snapshot lock is
      // taken, as the state locks must not nest.
      old_pending.swap(pending_);
    }
    {
      std::unique_lock lock(snapshot_mutex_);
      change(snapshot_);
      snapshot_.pos = 0.0;
      snapshot_.dur = track.duration;
      snapshot_.track = std::move(track);
    }
    version_.fetch_add(1, std::memory_order_release);
    // Both texts are queued under one hold of the order lock, so no other writer's text can come
    // between the track and its progress.
    channel_.push(track_text);
    channel_.push(progress_text);
  }
  channel_.wake();
}

void OverlayHub::show_stopped(TrackInfo track) {
  // The empty change leaves playing, volume, muted and is_live as they were.
  show_at_start(std::move(track), [](Snapshot&) {});
}

void OverlayHub::set_playing(bool playing) {
  change_snapshot(text_of(ws::PlayState{playing}), [&](Snapshot& snap) { snap.playing = playing; });
}

void OverlayHub::set_progress(double pos, double dur) {
  change_snapshot(text_of(ws::Progress{pos, dur}), [&](Snapshot& snap) {
    snap.pos = pos;
    snap.dur = dur;
  });
}

void OverlayHub::set_volume(double volume, bool muted) {
  change_snapshot(text_of(ws::Volume{volume, muted}), [&](Snapshot& snap) {
    snap.volume = volume;
    snap.muted = muted;
  });
}

// Going live with a track restarts the display at 0:00 and drops the staged track. In the other
// cases the staged track and pos are kept: a track given with live = false replaces only the track
// and dur.
void OverlayHub::set_live(bool live, std::optional<TrackInfo> track) {
  if (live && track) {
    show_at_start(std::move(*track), [](Snapshot& snap) { snap.is_live = true; });
    return;
  }
  // Without a track only the flag changes; clients see it in later snapshot reads.
  const SharedText text = track ? text_of(ws::Track{track}) : nullptr;
  change_snapshot(text, [&](Snapshot& snap) {
    snap.is_live = live;
    if (track) {
      snap.dur = track->duration;
      snap.track = std::move(track);
    }
  });
}

void OverlayHub::clear() {
  const auto track_text = text_of(ws::Track{std::nullopt});
  const auto play_text = text_of(ws::PlayState{false});
  Snapshot old;
  std::optional<TrackInfo> old_pending;
  {
    std::lock_guard order(order_mutex_);
    {
      std::unique_lock lock(snapshot_mutex_);
      // Every field returns to its default, including volume, muted and is_live. The old value is
      // moved out so that its strings are freed after the locks are released.
      old = std::exchange(snapshot_, Snapshot{});
    }
    {
      std::unique_lock lock(pending_mutex_);
      old_pending.swap(pending_);
    }
    version_.fetch_add(1, std::memory_order_release);
    channel_.push(track_text);
    channel_.push(play_text);
  }
  channel_.wake();
}

void OverlayHub::set_config(std::string name, json config) {
  // The text takes copies, since name and config are moved into the map below.
  const auto text = text_of(ws::Config{name, config});
  json old;
  {
    std::lock_guard order(order_mutex_);
    {
      std::unique_lock lock(configs_mutex_);
      // A new name first gets a null entry, which the exchange then fills; a known name has its
      // whole configuration replaced, not merged.
      auto& slot = configs_[std::move(name)];
      old = std::exchange(slot, std::move(config));
    }
    version_.fetch_add(1, std::memory_order_release);
    channel_.push(text);
  }
  channel_.wake();
}

// Merges by name: with a and b stored, loading an object that has only b replaces b and keeps a.
// No text is queued, but the version moves so that cached copies are rebuilt.
void OverlayHub::load_configs(const json& current) {
  if (!current.is_object()) return;
  std::lock_guard order(order_mutex_);
  {
    std::unique_lock lock(configs_mutex_);
    for (const auto& [name, config] : current.items()) configs_[name] = config;
  }
  version_.fetch_add(1, std::memory_order_release);
}

// Changes no state, so the version stays; the order lock only gives the text its place among the
// other sends.
void OverlayHub::broadcast(const WsMessage& message) {
  const auto text = text_of(message);
  {
    std::lock_guard order(order_mutex_);
    channel_.push(text);
  }
  channel_.wake();
}

Snapshot OverlayHub::snapshot() const {
  std::shared_lock lock(snapshot_mutex_);
  // The copy is made before the lock is released, so the caller holds a consistent snapshot of its
  // own.
  return snapshot_;
}

json OverlayHub::configs() const {
  std::vector<std::pair<std::string, json>> copy;
  {
    std::shared_lock lock(configs_mutex_);
    // Only the copying happens under the lock; the JSON object is built afterwards so that writers
    // wait less.
    copy.assign(configs_.begin(), configs_.end());
  }
  json out = json::object();
  for (auto& [name, config] : copy) out[std::move(name)] = std::move(config);
  return out;
}

std::optional<TrackInfo> OverlayHub::pending() const {
  std::shared_lock lock(pending_mutex_);
  return pending_;
}

OverlayHub::Greeting OverlayHub::subscribe() {
  Greeting g;
  Snapshot snap;
  json configs_copy;
  {
    // Under order_mutex_ no change can fall between these copies and the receiver's position:
    // everything the copies miss reaches the receiver, nothing it receives is already in them.
    std::lock_guard order(order_mutex_);
    g.receiver = channel_.subscribe();
    snap = snapshot();
    configs_copy = configs();
  }
  // The copies are rendered after the order lock is released, so that writers do not wait for the
  // JSON work.
  g.snapshot_text = text_of(ws::SnapshotMsg{std::move(snap)});
  g.configs_text = text_of(ws::Configs{std::move(configs_copy)});
  return g;
}

OverlayHub::Greeting OverlayHub::resync(overlay::BroadcastChannel::Receiver receiver) {
  Greeting g;
  Snapshot snap;
  json configs_copy;
  {
    std::lock_guard order(order_mutex_);
    // The skipped texts are not lost to the client: their changes are already in the copies taken
    // next under the same lock.
    receiver.skip_to_end();
    snap = snapshot();
    configs_copy = configs();
  }
  g.receiver = std::move(receiver);
  g.snapshot_text = text_of(ws::SnapshotMsg{std::move(snap)});
  g.configs_text = text_of(ws::Configs{std::move(configs_copy)});
  return g;
}

namespace overlay {

std::shared_ptr<OverlayHub> overlay_hub_new() { return std::make_shared<OverlayHub>(); }

void load_overlay_configs(OverlayHub& hub, const json& current) { hub.load_configs(current); }

// Promotion comes first so that clients get the new title before the playing state. With nothing
// staged, only the playing state is sent.
void on_audio_playing(OverlayHub& hub) {
  hub.promote_pending();
  hub.set_playing(true);
}

void on_audio_stopped(OverlayHub& hub) { hub.set_playing(false); }

// The payload may be an object or an array: [12.5, 200] sets pos to 12.5 and dur to 200. One such
// as {"pos": 1} throws in read_p, so the state stays as it was and nothing is sent.
void on_audio_progress(OverlayHub& hub, const std::string& payload_json) {
  P p;
  try {
    p = read_p(payload_json);
  } catch (const std::exception&) {
    return;  // not a progress payload: ignored without a word
  }
  hub.set_progress(p.pos, p.dur);
}

}  // namespace overlay
}  // namespace vlq
