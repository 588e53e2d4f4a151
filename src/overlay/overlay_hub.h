#pragma once
// The one shared now-playing state of the back end. The page's commands (main thread) and the
// audio engine's listeners (audio thread) write it; the overlay server's tasks read copies of it.
// A track named by the page is only staged; it becomes current when the engine reports that its
// sound has started, so overlays switch titles when the sound switches. A track the page stands on
// without playing it (a start that failed) and the live radio's track are shown at once, since no
// sound will announce them.
//
// Every change an overlay must follow is written once as a WsMessage text and sent on the
// broadcast channel. Ordering: a writer takes `order_mutex_`, changes the state under the state's
// own lock, queues its text on the channel, and only then releases `order_mutex_`, so clients
// receive the texts in the order of the state changes even when two threads write at once.
// Lock order: order_mutex_ -> (snapshot_mutex_ | pending_mutex_ | configs_mutex_) -> channel.
// The state locks are never nested with each other and are held only to copy or store values;
// wakers (the server's wake-up) run after every lock is released.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "bridge/app.h"
#include "core/json_util.h"
#include "overlay/broadcast.h"
#include "overlay/now_playing.h"

namespace vlq {

class OverlayHub {
 public:
  // A new subscription: the receiver and the two greeting texts ("snapshot", then "configs"),
  // taken together so that no change falls between them and the first text the receiver sees.
  struct Greeting {
    overlay::BroadcastChannel::Receiver receiver;
    overlay::SharedText snapshot_text;
    overlay::SharedText configs_text;
  };

  // Writers. Any thread; none blocks on the network or on a reader for longer than a copy.
  void stage_track(overlay::TrackInfo track);
  // The page stands on `track`, stopped at its start: it is shown at once at 0:00 (its duration as
  // `dur`) and anything staged is dropped.
  void show_stopped(overlay::TrackInfo track);
  void promote_pending();
  void set_playing(bool playing);
  void set_progress(double pos, double dur);
  void set_volume(double volume, bool muted);
  // Live with a track: the track is shown at once at 0:00 (a stream has no position) and anything
  // staged is dropped, so the stream's start cannot bring back a catalogue track.
  void set_live(bool live, std::optional<overlay::TrackInfo> track);
  void clear();
  void set_config(std::string overlay, json config);
  // Copies each member of an object into the configurations; anything else changes nothing.
  void load_configs(const json& current);
  // Writes the message and sends it (ordered with the other sends).
  void broadcast(const overlay::WsMessage& message);

  // Readers: copies taken under the read lock. Any thread.
  overlay::Snapshot snapshot() const;
  json configs() const;  // object: overlay name -> configuration
  std::optional<overlay::TrackInfo> pending() const;

  // Moves on after every change of the snapshot or the configs, once the change is stored: equal
  // versions mean equal copies, so a reader may cache what it built from them.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

  Greeting subscribe();
  // For a receiver that fell behind: moves it past everything sent and answers fresh greeting
  // texts, so the client never keeps a stale state.
  Greeting resync(overlay::BroadcastChannel::Receiver receiver);

  overlay::BroadcastChannel& channel() { return channel_; }

 private:
  // Applies `change` to the snapshot and queues `text` (nothing when null) as one step of the
  // pattern above, then wakes the server.
  template <class Change>
  void change_snapshot(const overlay::SharedText& text, Change&& change);
  // Shows `track` at once at 0:00 after applying `change`, drops the staged track, and sends
  // "track" then "progress", as one step of the pattern above.
  template <class Change>
  void show_at_start(overlay::TrackInfo track, Change&& change);

  std::mutex order_mutex_;  // serialises each change with the send of its texts
  mutable std::shared_mutex snapshot_mutex_;
  overlay::Snapshot snapshot_;  // guarded by snapshot_mutex_
  mutable std::shared_mutex pending_mutex_;
  std::optional<overlay::TrackInfo> pending_;  // guarded by pending_mutex_
  mutable std::shared_mutex configs_mutex_;
  std::unordered_map<std::string, json> configs_;  // guarded by configs_mutex_
  overlay::BroadcastChannel channel_;              // thread-safe
  std::atomic<std::uint64_t> version_{0};          // bumped under order_mutex_ after each change
};

// The control-query store: the page's catalogue index, segment and playlist names and upcoming
// queue, replaced whole by set_control_query_state and read (copied) by the control API.
class ControlQueryStore {
 public:
  json get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void replace(json value) {
    std::unique_lock lock(mutex_);
    value_.swap(value);
    // the old value is destroyed after the lock is released
    lock.unlock();
  }

 private:
  mutable std::shared_mutex mutex_;
  json value_ = json::object();  // guarded by mutex_
};

namespace overlay {

std::shared_ptr<OverlayHub> overlay_hub_new();
void load_overlay_configs(OverlayHub& hub, const json& current);
// Listener of "audio-playing" (audio thread): promotes the staged track, then playing = true.
void on_audio_playing(OverlayHub& hub);
// Listener of "audio-ended" and "audio-stopped" (audio thread): nothing plays any more, so
// playing = false. (A track that follows makes its own audio-playing.)
void on_audio_stopped(OverlayHub& hub);
// Listener of "audio-progress" (audio thread): a payload that does not read as P is ignored.
void on_audio_progress(OverlayHub& hub, const std::string& payload_json);

}  // namespace overlay
}  // namespace vlq
