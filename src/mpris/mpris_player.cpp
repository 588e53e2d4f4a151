#include "mpris/mpris_player.h"

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace vlq::mpris {
namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kProductName = "Velquist Vuzaroz";
// packaging/vlq-library.desktop, named without its extension: desktops show its icon and name.
constexpr const char* kDesktopEntry = "vlq-library";
// Track ids must be object paths outside /org/mpris; each shown track gets a new one so that
// clients notice a change of track even when two tracks share their texts.
constexpr const char* kTrackIdPrefix = "/com/velquist/library/track/";
// A bus daemon answers RequestName at once; the bound keeps a wedged bus from stalling start-up.
constexpr int kBusCallTimeoutMs = 5000;
constexpr guint32 kNameFlagDoNotQueue = 4;
constexpr guint32 kNamePrimaryOwner = 1;
constexpr guint32 kNameAlreadyOwner = 4;

// Volume, rate and position are not driven over the bus (the page owns them), so they are
// read-only; seeking is not offered (CanSeek false).
constexpr const char* kIntrospectionXml = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="false"/>
    </property>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

GDBusNodeInfo* introspection() {
  // Parsed once; the text is ours, so a parse failure is a programming error.
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kIntrospectionXml, nullptr);
  return info;
}

const char* status_text(PlaybackStatus status) {
  switch (status) {
    case PlaybackStatus::playing:
      return "Playing";
    case PlaybackStatus::paused:
      return "Paused";
    case PlaybackStatus::stopped:
      break;
  }
  return "Stopped";
}

// GVariant strings must be valid UTF-8; the page's texts are, but nothing here relies on it.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* mended = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result = mended;
  g_free(mended);
  return result;
}

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

struct MprisPlayer::Impl {
  explicit Impl(App& app) : app(&app) {}
  ~Impl();

  std::optional<std::string> connect();
  void serve();
  void stop_serving();

  void on_method_call(const gchar* interface_name, const gchar* method, GDBusMethodInvocation* invocation);
  GVariant* property(const gchar* interface_name, const gchar* name);
  GVariant* metadata_locked() const;
  // One signal for one change; a second property (when named) changes in the same signal.
  void announce_locked(const char* name, GVariant* value, const char* name2 = nullptr, GVariant* value2 = nullptr);

  App* const app;

  // immutable after start()
  GMainContext* context = g_main_context_new();
  GDBusConnection* connection = nullptr;
  guint root_registration = 0;
  guint player_registration = 0;
  bool name_owned = false;
  std::thread thread;
  std::atomic<bool> stopping{false};

  // What the desktop is shown. Guarded by mutex, which is held across each change and its
  // announcement so that announcements leave in the order of the changes.
  mutable std::mutex mutex;
  PlaybackStatus status = PlaybackStatus::stopped;    // as shown
  PlaybackStatus reported = PlaybackStatus::stopped;  // as the page or the engine last said
  bool loaded = false;                                // a track is shown (not "Ready", not cleared)
  std::string title = "Ready";
  std::string artist = kProductName;
  std::string album;
  std::uint64_t track_number = 0;

  // One rule for the status shown: Playing while something plays; otherwise Paused when a track
  // is loaded and Stopped when none is, whichever of "paused" and "stopped" was reported.
  PlaybackStatus status_by_rule_locked() const;
};

namespace {

void handle_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                        const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer impl) {
  static_cast<MprisPlayer::Impl*>(impl)->on_method_call(interface_name, method, invocation);
}

GVariant* handle_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                              const gchar* name, GError**, gpointer impl) {
  return static_cast<MprisPlayer::Impl*>(impl)->property(interface_name, name);
}

const GDBusInterfaceVTable kVTable = {handle_method_call, handle_get_property, nullptr, {}};

}  // namespace

// Runs with `context` as this thread's default context, so the registrations below deliver
// their calls to it.
std::optional<std::string> MprisPlayer::Impl::connect() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return "session bus: " + take_message(error);
  // A private connection: the name and the object go away with it, and losing the bus closes
  // only this connection instead of ending the process (the shared connection would).
  connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) return "session bus: " + take_message(error);

  GDBusNodeInfo* info = introspection();
  root_registration = g_dbus_connection_register_object(
      connection, kObjectPath, g_dbus_node_info_lookup_interface(info, kRootInterface), &kVTable, this,
      nullptr, &error);
  if (!root_registration) return "export: " + take_message(error);
  player_registration = g_dbus_connection_register_object(
      connection, kObjectPath, g_dbus_node_info_lookup_interface(info, kPlayerInterface), &kVTable, this,
      nullptr, &error);
  if (!player_registration) return "export: " + take_message(error);

  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kBusName, kNameFlagDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kBusCallTimeoutMs, nullptr, &error);
  if (!reply) return "bus name: " + take_message(error);
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != kNamePrimaryOwner && result != kNameAlreadyOwner)
    return std::string("bus name: ") + kBusName + " is owned by another program";
  name_owned = true;
  return std::nullopt;
}

void MprisPlayer::Impl::serve() {
  thread = std::thread([this] {
    g_main_context_push_thread_default(context);
    while (!stopping.load()) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
  });
}

void MprisPlayer::Impl::stop_serving() {
  if (!thread.joinable()) return;
  stopping = true;
  g_main_context_wakeup(context);  // sticky: also ends an iteration that has not begun yet
  thread.join();
}

MprisPlayer::Impl::~Impl() {
  // No call is answered once the thread has ended, so no handler can run past this point.
  stop_serving();
  if (connection) {
    if (name_owned) {
      // Released explicitly (not just by closing) so that the bus has let go of the name when
      // this returns, and a successor can take it at once.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", kBusName), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
          nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    if (player_registration) g_dbus_connection_unregister_object(connection, player_registration);
    if (root_registration) g_dbus_connection_unregister_object(connection, root_registration);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_main_context_unref(context);
}

// Runs on the player's thread. Button presses only emit: the page decides what each one does,
// and a press repeats its event even when the player already is in that state.
void MprisPlayer::Impl::on_method_call(const gchar* interface_name, const gchar* method,
                                       GDBusMethodInvocation* invocation) {
  const std::string_view name = method;
  if (g_strcmp0(interface_name, kRootInterface) == 0) {
    if (name == "Raise") {
      App* const target = app;
      app->shell().run_on_main_thread([target] {
        if (auto window = target->shell().window("main")) {
          window->unminimize();
          window->show();
          window->focus();
        }
      });
    }
    // Quit: CanQuit is false, the call does nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }

  const char* event = nullptr;
  if (name == "Play") {
    event = "smtc-play";
  } else if (name == "Pause") {
    event = "smtc-pause";
  } else if (name == "Stop") {
    event = "smtc-stop";
  } else if (name == "Next") {
    event = "smtc-next";
  } else if (name == "Previous") {
    event = "smtc-previous";
  } else if (name == "PlayPause") {
    // The single play/pause key: pause what plays, play anything else.
    std::lock_guard lock(mutex);
    event = status == PlaybackStatus::playing ? "smtc-pause" : "smtc-play";
  } else if (name == "OpenUri") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                               "opening addresses is not supported");
    return;
  }
  // Seek and SetPosition do nothing: CanSeek is false.
  if (event) app->events().emit(event, nullptr);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* MprisPlayer::Impl::property(const gchar* interface_name, const gchar* name_text) {
  const std::string_view name = name_text;
  if (g_strcmp0(interface_name, kRootInterface) == 0) {
    if (name == "CanRaise") return g_variant_new_boolean(TRUE);
    if (name == "CanQuit" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
    if (name == "Identity") return g_variant_new_string(kProductName);
    if (name == "DesktopEntry") return g_variant_new_string(kDesktopEntry);
    return g_variant_new_strv(nullptr, 0);  // SupportedUriSchemes, SupportedMimeTypes
  }
  if (name == "PlaybackStatus") {
    std::lock_guard lock(mutex);
    return g_variant_new_string(status_text(status));
  }
  if (name == "Metadata") {
    std::lock_guard lock(mutex);
    return metadata_locked();
  }
  if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate" || name == "Volume")
    return g_variant_new_double(1.0);
  if (name == "Position") return g_variant_new_int64(0);
  if (name == "CanSeek") return g_variant_new_boolean(FALSE);
  return g_variant_new_boolean(TRUE);  // CanGoNext, CanGoPrevious, CanPlay, CanPause, CanControl
}

GVariant* MprisPlayer::Impl::metadata_locked() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  const std::string track_id = kTrackIdPrefix + std::to_string(track_number);
  g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(track_id.c_str()));
  if (!title.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
  if (!artist.empty()) {
    const gchar* artists[] = {artist.c_str()};
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
  }
  if (!album.empty()) g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(album.c_str()));
  return g_variant_builder_end(&builder);
}

void MprisPlayer::Impl::announce_locked(const char* name, GVariant* value, const char* name2, GVariant* value2) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&changed, "{sv}", name, value);
  if (name2) g_variant_builder_add(&changed, "{sv}", name2, value2);
  // Emitting only queues the message; a failure (the bus went away) changes nothing here.
  g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), nullptr);
}

std::variant<std::shared_ptr<MprisPlayer>, std::string> MprisPlayer::start(App& app) {
  auto impl = std::make_unique<Impl>(app);
  g_main_context_push_thread_default(impl->context);
  auto error = impl->connect();
  g_main_context_pop_thread_default(impl->context);
  if (error) return *error;  // ~Impl takes back what was set up
  impl->serve();
  return std::shared_ptr<MprisPlayer>(new MprisPlayer(std::move(impl)));
}

MprisPlayer::MprisPlayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MprisPlayer::~MprisPlayer() = default;

PlaybackStatus MprisPlayer::Impl::status_by_rule_locked() const {
  if (reported == PlaybackStatus::playing) return PlaybackStatus::playing;
  return loaded ? PlaybackStatus::paused : PlaybackStatus::stopped;
}

void MprisPlayer::show_track(const TrackPayload& track) {
  std::lock_guard lock(impl_->mutex);
  impl_->title = valid_utf8(track.title);
  impl_->artist = valid_utf8(track.artist);
  impl_->album = valid_utf8(track.genre);
  impl_->loaded = !impl_->title.empty() || !impl_->artist.empty();
  ++impl_->track_number;
  // The track and the status it brings change together, so no client reads one without the other.
  const PlaybackStatus status = impl_->status_by_rule_locked();
  const bool status_changed = status != impl_->status;
  impl_->status = status;
  impl_->announce_locked("Metadata", impl_->metadata_locked(), status_changed ? "PlaybackStatus" : nullptr,
                         status_changed ? g_variant_new_string(status_text(status)) : nullptr);
}

void MprisPlayer::set_status(PlaybackStatus status) {
  std::lock_guard lock(impl_->mutex);
  impl_->reported = status;
  const PlaybackStatus shown = impl_->status_by_rule_locked();
  if (impl_->status == shown) return;
  impl_->status = shown;
  impl_->announce_locked("PlaybackStatus", g_variant_new_string(status_text(shown)));
}

}  // namespace vlq::mpris
