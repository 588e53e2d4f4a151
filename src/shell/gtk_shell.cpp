// The GTK/WebKitGTK shell: the application, the window "main", the page served from the embedded
// assets, the command bridge, the event dispatcher to the page, single instance and deep links.
// Everything here runs on the GTK main thread except PageEvents::push and run_on_main_thread.
#include <glib-unix.h>
#include <sodium.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "bridge/args.h"
#include "bridge/command.h"
#include "core/log.h"
#include "core/runtime.h"
#include "shell/asset_table.h"
#include "shell/compat.h"
#include "shell/csp.h"
#include "shell/deep_link.h"
#include "shell/grant.h"
#include "shell/page_script.h"
#include "shell/paths.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"

namespace vlq::shell {
namespace {

// How long a quit waits for the page to finish with its close request: the page gives a leaving
// party message a second at most, and the rest covers getting the request to it and the window's
// destruction back on a busy machine.
constexpr guint kQuitWaitMs = 2500;

// True when the machine has a GPU render node (a DRM device), that is when GL is not a software
// rasteriser.
bool has_gpu_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::string random_secret() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

// An origin-relative check of a URI: "vlqapp://localhost/...".
bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  const std::string origin = std::string(kPageOrigin) + "/";
  return u.substr(0, origin.size()) == origin;
}

// http(s) on the loopback address: the overlay server's preview frames.
bool is_loopback_http(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool ok = scheme && host && (g_strcmp0(scheme, "http") == 0 || g_strcmp0(scheme, "https") == 0) &&
                  (g_strcmp0(host, "127.0.0.1") == 0 || g_ascii_strcasecmp(host, "localhost") == 0);
  g_uri_unref(parsed);
  return ok;
}

bool is_web_url(const char* uri) {
  return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

void open_in_browser(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error))
    log::err("[VLQShell] cannot open " + std::string(uri) + " in the system browser: " + error_text(error));
}

// ---------------------------------------------------------------------------------------------
// The window "main" behind the Window interface. Holds the GtkWindow weakly: after the window is
// gone every call does nothing.
class GtkWindowHandle final : public Window {
 public:
  explicit GtkWindowHandle(GtkWindow* window) : window_(window) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    min_ = kWindowMinSize;
    apply_hints();
    configure_handler_ = g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWindowHandle::on_configure), this);
  }
  ~GtkWindowHandle() override {
    if (!window_) return;
    g_signal_handler_disconnect(window_, configure_handler_);
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

  GtkWindow* gtk() const { return window_; }

  void show() override {
    if (window_) gtk_widget_show(GTK_WIDGET(window_));
  }
  void focus() override {
    if (window_) gtk_window_present(window_);
  }
  void unminimize() override {
    if (window_) gtk_window_deiconify(window_);
  }
  // GTK's own non-resizable mode pins the window at the size it has (minimum = maximum = the
  // current size), so a window made smaller at the same time never shrinks. The window stays
  // resizable for GTK; "not resizable" means no resize band, and the size hints (minimum equal to
  // maximum, as compact mode sets them) hold it for the window manager.
  void set_resizable(bool resizable) override { resizable_ = resizable; }
  bool resizable() const { return resizable_; }
  void set_min_size(std::optional<WindowSize> size) override {
    min_ = size;
    apply_hints();
  }
  void set_max_size(std::optional<WindowSize> size) override {
    max_ = size;
    apply_hints();
  }
  void set_size(WindowSize size) override {
    if (!window_) return;
    wanted_ = size;
    size_retries_ = 0;
    gtk_window_resize(window_, size.width, size.height);
  }

 private:
  // The window manager can meet a size request with the size hints it held before (new hints
  // and the request cross on a busy machine): the window then settles at a size the program did
  // not ask for, and GTK, having asked once, does not ask again. While a size the hints allow is
  // wanted, a configure event with another size asks the window manager again, a few times at most.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self_ptr) {
    auto* self = static_cast<GtkWindowHandle*>(self_ptr);
    if (!self->wanted_) return FALSE;
    const WindowSize wanted = *self->wanted_;
    if (event->width == wanted.width && event->height == wanted.height) {
      self->wanted_.reset();
      return FALSE;
    }
    const bool allowed = (!self->min_ || (wanted.width >= self->min_->width && wanted.height >= self->min_->height)) &&
                         (!self->max_ || (wanted.width <= self->max_->width && wanted.height <= self->max_->height));
    if (!allowed || ++self->size_retries_ > kSizeRetries) {
      self->wanted_.reset();
      return FALSE;
    }
    // Straight to the window manager: GTK's own resize would see the size it already asked for.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(self->window_))) gdk_window_resize(gdk, wanted.width, wanted.height);
    return FALSE;
  }

  void apply_hints() {
    if (!window_) return;
    GdkGeometry geometry{};
    int mask = 0;
    if (min_) {
      geometry.min_width = min_->width;
      geometry.min_height = min_->height;
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (max_) {
      geometry.max_width = max_->width;
      geometry.max_height = max_->height;
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
  }

  static constexpr int kSizeRetries = 3;

  GtkWindow* window_;
  gulong configure_handler_ = 0;
  bool resizable_ = true;
  std::optional<WindowSize> min_;
  std::optional<WindowSize> max_;
  std::optional<WindowSize> wanted_;  // a size asked for and not yet reported
  int size_retries_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The one dispatcher of events to the page: any thread pushes, the main thread delivers every
// waiting event in one script evaluation.
class PageEvents {
 public:
  explicit PageEvents(std::function<void(std::string script)> evaluate) : evaluate_(std::move(evaluate)) {}

  // Any thread.
  void push(const std::string& event, const std::string& payload_json) {
    json pair = json::array();
    pair.push_back(event);
    if (json::accept(payload_json)) {
      pair.push_back(json::parse(payload_json));
    } else {
      log::err("[VLQShell] event " + event + " had an unreadable payload; delivered as null");
      pair.push_back(nullptr);
    }
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      schedule = pending_.empty();
      pending_.push_back(std::move(pair));
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &PageEvents::drain, this, nullptr);
  }

 private:
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<PageEvents*>(self_ptr);
    json batch;
    {
      std::lock_guard lock(self->mutex_);
      batch = json(std::move(self->pending_));
      self->pending_.clear();
    }
    self->evaluate_(page_dispatch_script(batch.dump(-1, ' ', false, json::error_handler_t::replace)));
    return G_SOURCE_REMOVE;
  }

  std::function<void(std::string)> evaluate_;  // main thread only
  std::mutex mutex_;
  std::vector<json> pending_;  // guarded by mutex_
};

// ---------------------------------------------------------------------------------------------
class GtkShell final : public Shell {
 public:
  GtkShell(std::shared_ptr<Runtime> runtime, ShellHooks hooks)
      : runtime_(std::move(runtime)),
        hooks_(std::move(hooks)),
        assets_(embedded_assets()),
        csp_(content_security_policy(assets_.script_hashes)),
        secret_(random_secret()),
        events_([this](std::string script) { evaluate(std::move(script)); }) {}

  ~GtkShell() override {
    if (gapp_) g_object_unref(gapp_);
  }

  // --- Shell ------------------------------------------------------------------------------
  std::shared_ptr<Window> window(std::string_view label) override {
    if (label != "main" || !main_ || !main_->gtk()) return nullptr;
    return main_;
  }

  void run_on_main_thread(std::function<void()> task) override {
    auto* boxed = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void exit(int code) override {
    exit_code_ = code;
    if (gapp_) g_application_quit(G_APPLICATION(gapp_));
  }

  // The page hears a quit as the window's close request, so it leaves a listening party the same
  // way; it destroys the window when it is done (the event loop then ends). A page that does not
  // listen, vetoes, hangs or has gone is waited for kQuitWaitMs at most; a second quit (another
  // signal) ends the program at once.
  void quit() override {
    if (quitting_ || !page_hears_close()) {
      exit(0);
      return;
    }
    quitting_ = true;
    events_.push(kCloseRequestedEvent, "null");
    g_timeout_add(kQuitWaitMs, [](gpointer self_ptr) -> gboolean {
      static_cast<GtkShell*>(self_ptr)->exit(0);
      return G_SOURCE_REMOVE;
    }, this);
  }

  // --- Start ------------------------------------------------------------------------------
  int run(int argc, char** argv, std::shared_ptr<GtkShell> self) {
    self_ = std::move(self);
    process_ = record_process(argc, argv);
    gapp_ = gtk_application_new(kAppId, G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(gapp_, "command-line", G_CALLBACK(&GtkShell::on_command_line), this);
    const int status = g_application_run(G_APPLICATION(gapp_), argc, argv);
    if (exit_code_ != 0) return exit_code_;
    return status;
  }

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    int argc = 0;
    gchar** raw = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> argv(raw, raw + argc);
    g_strfreev(raw);
    if (!self->started_) {
      self->started_ = true;
      self->start(argv);
    } else {
      const char* cwd = g_application_command_line_get_cwd(command_line);
      self->second_instance(argv, cwd ? cwd : "");
    }
    return 0;
  }

  void fail(const std::string& message) {
    log::err(message);
    exit_code_ = 101;
    if (main_ && main_->gtk()) gtk_widget_destroy(GTK_WIDGET(main_->gtk()));
    g_application_quit(G_APPLICATION(gapp_));
  }

  // SIGTERM, SIGINT and SIGHUP end the program like the tray's Quit. Installed before the audio
  // output starts: SDL takes these signals over only while their handler is still the default,
  // and would otherwise swallow them.
  void install_signal_handlers() {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(
          signal_number,
          [](gpointer self_ptr) -> gboolean {
            static_cast<GtkShell*>(self_ptr)->quit();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
  }

  void start(const std::vector<std::string>& argv) {
    install_signal_handlers();
    if (auto link = deep_link_of(argv)) deep_links_.set_current(*link);
    app_ = std::make_unique<App>(self_, runtime_);
    app_->events().set_page_sink(
        [this](const std::string& event, const std::string& payload) { events_.push(event, payload); });
    try {
      if (hooks_.register_states) hooks_.register_states(*app_);
      create_window();
    } catch (const std::exception& e) {
      fail(std::string("Failed to setup app: ") + e.what());
      return;
    }
    try {
      if (hooks_.setup) hooks_.setup(*app_);
    } catch (const FatalError& e) {
      fail(e.what());
    } catch (const std::exception& e) {
      fail(std::string("Failed to setup app: ") + e.what());
    }
  }

  void second_instance(const std::vector<std::string>& argv, const std::string& cwd) {
    if (auto link = deep_link_of(argv)) {
      deep_links_.set_current(*link);
      app_->events().emit("deep-link://new-url", json::array({*link}));
    }
    if (hooks_.second_instance) hooks_.second_instance(*app_, argv, cwd);
  }

  // --- Window and web view -------------------------------------------------------------------
  WebKitWebContext* make_context() {
    const std::string data_dir = app_data_dir();
    const std::string cache_dir = app_cache_dir();
    WebKitWebsiteDataManager* manager = nullptr;
    if (!data_dir.empty() && !cache_dir.empty()) {
      const std::string web_data = data_dir + "/webview";
      const std::string web_cache = cache_dir + "/webview";
      make_private_dir(web_data);
      make_private_dir(web_cache);
      manager = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                "base-cache-directory", web_cache.c_str(), nullptr);
    } else {
      log::err("[VLQShell] no per-user data folder; page storage will not persist");
      manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(context, "vlqapp", &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vlqapp");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vlqapp");
    return context;
  }

  WebKitUserContentManager* make_content_manager(bool software_rendering) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const gchar* allow[] = {"vlqapp://localhost/*", nullptr};
    if (software_rendering) {
      // The page draws its visualiser in 2D when WebKit renders in software (no compositing):
      // WebGL there is rasterised on the CPU and read back for every frame.
      WebKitUserScript* flag = webkit_user_script_new("window.__vlqSoftwareRender = true;",
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, flag);
      webkit_user_script_unref(flag);
    }
    WebKitUserScript* bridge =
        webkit_user_script_new(page_bridge_script(secret_, hooks_.page_plugins).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    // Test hook: a script file named by VLQ_TEST_INJECT_SCRIPT runs in the app's top-level page at
    // document start, after the bridge script. Only the end-to-end tests set it; whoever controls the environment controls the
    // process anyway.
    if (const char* test_script = g_getenv("VLQ_TEST_INJECT_SCRIPT"); test_script && *test_script) {
      gchar* text = nullptr;
      if (g_file_get_contents(test_script, &text, nullptr, nullptr)) {
        WebKitUserScript* extra = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, extra);
        webkit_user_script_unref(extra);
        g_free(text);
      }
    }
    g_signal_connect(content, "script-message-with-reply-received::vlq", G_CALLBACK(&GtkShell::on_script_message),
                     this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName, nullptr))
      throw std::runtime_error("cannot register the page's script message handler");
    return content;
  }

  // The page's frame has rounded corners, so whatever lies behind the web view shows there. With
  // a compositor the window takes an RGBA visual and the view a transparent background, so the
  // desktop shows through; without one both are painted in the page's base colour (never the
  // toolkit's white).
  static void paint_behind_the_page(GtkWidget* window, WebKitWebView* view) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (rgba && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
      return;
    }
    GdkRGBA base{};
    gdk_rgba_parse(&base, kPageBaseColour);
    webkit_web_view_set_background_color(view, &base);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = std::string("window { background-color: ") + kPageBaseColour + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  void create_window() {
    GtkWidget* window = gtk_application_window_new(gapp_);
    gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowSize.width, kWindowSize.height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = app_icon()) {
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
    main_ = std::make_shared<GtkWindowHandle>(GTK_WINDOW(window));
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), this);
    // The web view notices a minimised or hidden window but not one covered by other windows: the
    // page learns of all three through `window-visibility`, so nothing animates unseen.
    gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
    g_signal_connect(window, "visibility-notify-event", G_CALLBACK(&GtkShell::on_visibility_notify), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), this);
    g_signal_connect(window, "map-event", G_CALLBACK(&GtkShell::on_map_change), this);
    g_signal_connect(window, "unmap-event", G_CALLBACK(&GtkShell::on_map_change), this);

    WebKitWebContext* context = make_context();
    const bool software = !has_gpu_render_node();
    WebKitUserContentManager* content = make_content_manager(software);
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout", FALSE,
        nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    if (software) {
      // Without a GPU, WebKit's accelerated compositing runs on a software GL rasteriser and
      // recomposites the whole window for every animation frame (several cores for the page's
      // glow lines alone); its own software renderer repaints only what changed.
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    view_ = WEBKIT_WEB_VIEW(view);
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));

    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(&GtkShell::on_motion), this);
    // Drops from other programs (files from the desktop) do nothing; drags inside the page keep
    // working, so the page's own HTML drag and drop receives its events.
    g_signal_connect(view, "drag-motion", G_CALLBACK(&GtkShell::on_drag_motion), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&GtkShell::on_drag_drop), this);

    paint_behind_the_page(window, view_);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(view_, kPageUrl);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
  }

  void evaluate(std::string script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // --- Asset scheme ---------------------------------------------------------------------------
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const bool local = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri) g_uri_unref(uri);
    if (!local) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    if (char* decoded = g_uri_unescape_string(path.c_str(), nullptr)) {
      path = decoded;
      g_free(decoded);
    }
    const EmbeddedAsset* asset = resolve_asset(self->assets_, path);
    std::optional<std::string> bytes = asset ? decompress(*asset) : std::nullopt;
    if (!bytes) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no embedded file for %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const std::size_t size = bytes->size();
    auto* owned = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    const std::string type(mime_type(asset->path));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->csp_.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // --- Navigation -----------------------------------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // No new windows: a link the user followed into a new window opens in the browser.
      if (gesture && is_web_url(uri)) open_in_browser(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (is_app_uri(uri) || is_loopback_http(uri) || g_strcmp0(uri, "about:blank") == 0 ||
        g_strcmp0(uri, "about:srcdoc") == 0) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (gesture && is_web_url(uri)) open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
      if (!is_app_uri(uri)) {
        // The top-level page never leaves the app (loopback pages are allowed only as frames).
        log::err(std::string("[VLQShell] refused to leave the app page for ") + (uri ? uri : "(none)"));
        webkit_web_view_stop_loading(view);
        if (event == WEBKIT_LOAD_COMMITTED) webkit_web_view_load_uri(view, kPageUrl);
        return;
      }
    }
    if (event == WEBKIT_LOAD_COMMITTED) {  // a new document
      self->page_listeners_.clear();
      if (self->app_) self->app_->events().clear_page_listening();
      if (self->documents_++ > 0) self->page_gone();  // replies to the old document are dropped
    }
  }

  // --- The page's alert, confirm and prompt ------------------------------------------------------
  // WebKit's own boxes are titled with the page's address; these carry the program's name. Each is
  // answered asynchronously (no nested main loop): the dialog is held until its box responds.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;  // the page never asks
    GtkWindow* parent = self->main_ ? self->main_->gtk() : nullptr;
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), kWindowTitle);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    gtk_window_set_default_size(GTK_WINDOW(box), 380, -1);
    GtkWidget* focus = ok;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      GtkWidget* entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry, FALSE, FALSE, 0);
      g_object_set_data(G_OBJECT(box), "vlq-entry", entry);
      focus = entry;
    }
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(&GtkShell::on_script_dialog_response), dialog);
    gtk_widget_show_all(box);
    gtk_widget_grab_focus(focus);
    return TRUE;
  }

  static void on_script_dialog_response(GtkDialog* box, int response, gpointer dialog_ptr) {
    auto* dialog = static_cast<WebKitScriptDialog*>(dialog_ptr);
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Not set, the prompt answers null, as a cancelled prompt does.
        if (ok)
          webkit_script_dialog_prompt_set_text(
              dialog, gtk_entry_get_text(GTK_ENTRY(g_object_get_data(G_OBJECT(box), "vlq-entry"))));
        break;
      default:
        break;
    }
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
  }

  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const std::string why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory";
    self->page_gone();
    if (self->quitting_) {
      // The page that was to answer the quit is gone (a signal to the whole process group ends
      // the web process too): the program ends now. A page loaded anew here would start over
      // while the program ends: sign in again, hand a stale deep link's spent code back to the
      // service, open the browser.
      log::err("[VLQShell] the page's web process ended (" + why + ") while quitting");
      self->exit(0);
      return TRUE;
    }
    log::err("[VLQShell] the page's web process ended (" + why + "); reloading the page");
    webkit_web_view_load_uri(view, kPageUrl);
    return TRUE;
  }

  // The document that played is gone: the back end lets nothing of it play on.
  void page_gone() {
    if (app_ && hooks_.page_gone) hooks_.page_gone(*app_);
  }

  // The undecorated window has no frame to resize it by: a band along its edges does that.
  static constexpr int kResizeBorder = 5;

  std::optional<GdkWindowEdge> resize_edge(GtkWidget* view, double x, double y) const {
    GtkWindow* window = main_ ? main_->gtk() : nullptr;
    if (!window || !main_->resizable() || gtk_window_is_maximized(window)) return std::nullopt;
    const int width = gtk_widget_get_allocated_width(view);
    const int height = gtk_widget_get_allocated_height(view);
    const bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
  }

  static gboolean on_button_press(GtkWidget* view, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    self->last_press_ = {event->button, event->x_root, event->y_root, event->time};
    if (event->button == 1) {
      if (auto edge = self->resize_edge(view, event->x, event->y)) {
        gtk_window_begin_resize_drag(self->main_->gtk(), *edge, 1, static_cast<int>(event->x_root),
                                     static_cast<int>(event->y_root), event->time);
        return TRUE;  // the page does not see a press that resizes the window
      }
    }
    return FALSE;
  }

  static gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    const auto edge = self->resize_edge(view, event->x, event->y);
    if (edge != self->cursor_edge_) {
      self->cursor_edge_ = edge;
      GdkWindow* gdk_window = gtk_widget_get_window(view);
      if (gdk_window) {
        static constexpr const char* kCursorNames[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                                       "e-resize",  "sw-resize", "s-resize", "se-resize"};
        GdkCursor* cursor =
            edge ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), kCursorNames[*edge]) : nullptr;
        gdk_window_set_cursor(gdk_window, cursor);
        if (cursor) g_object_unref(cursor);
      }
    }
    return edge.has_value();  // near an edge the page does not see the pointer
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, int, int, guint time, gpointer) {
    if (gtk_drag_get_source_widget(context)) return FALSE;  // a drag inside the page
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, int, int, guint time, gpointer) {
    if (gtk_drag_get_source_widget(context)) return FALSE;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }

  // The close-request handshake: while the page listens for it, closing the window only tells the
  // page, which destroys the window itself (or not).
  static gboolean on_visibility_notify(GtkWidget*, GdkEventVisibility* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    self->window_seen_.covered = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    self->report_window_visibility();
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    self->window_seen_.minimised = (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
    self->report_window_visibility();
    return FALSE;
  }

  static gboolean on_map_change(GtkWidget* widget, GdkEvent* event, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    self->window_seen_.mapped = event->type == GDK_MAP;
    if (!self->window_seen_.mapped) self->window_seen_.covered = false;  // a new map reports afresh
    (void)widget;
    self->report_window_visibility();
    return FALSE;
  }

  // Emits `window-visibility` ({visible}) when whether the window can be seen changes.
  void report_window_visibility() {
    const bool visible = window_seen_.mapped && !window_seen_.minimised && !window_seen_.covered;
    if (window_seen_.reported == visible || !app_) return;
    window_seen_.reported = visible;
    app_->events().emit(kWindowVisibilityEvent, json{{"visible", visible}});
  }

  bool page_hears_close() const {
    auto it = page_listeners_.find(kCloseRequestedEvent);
    return it != page_listeners_.end() && !it->second.empty() && view_ && main_ && main_->gtk();
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    if (!self->page_hears_close()) return FALSE;
    self->events_.push(kCloseRequestedEvent, "null");
    return TRUE;
  }

  // --- Command bridge -------------------------------------------------------------------------
  // Settles one page call exactly once, on the main thread, as the text {"ok":…,"value"|"error":…}.
  //
  // The text travels as the reply's error message, never as a JavaScript value: WebKit reads a
  // reply value through its own script context of the moment, which it drops after ten idle
  // seconds and makes anew, so a value made in the context the call arrived in (a check that
  // waited out a 30 s limit on a quiet page) would be read by another virtual machine. A text
  // needs no context at all; the page script tells the envelope from WebKit's own errors.
  //
  // A reply whose page has gone (a reload or a crash of the web process committed a new
  // document) is dropped: the call it answers no longer exists.
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    unsigned document = 0;  // the document the call came from (documents_ then)
    std::atomic<bool> settled{false};
    // The last reference may go on any thread (a command's worker); WebKit releases an unanswered
    // reply with script work of its own, so the handle is released on the main thread only.
    ~PendingReply() {
      g_main_context_invoke(nullptr, [](gpointer data) -> gboolean {
        webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(data));
        return G_SOURCE_REMOVE;
      }, reply);
    }
  };

  Reply make_reply(WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->document = documents_;
    std::shared_ptr<GtkShell> self = self_;
    return [self, pending](CommandReply result) {
      if (pending->settled.exchange(true)) return;  // once only, whichever thread comes first
      json envelope = json::object();
      envelope["ok"] = result.ok;
      envelope[result.ok ? "value" : "error"] = std::move(result.value);
      auto text = std::make_shared<std::string>(envelope.dump(-1, ' ', false, json::error_handler_t::replace));
      self->run_on_main_thread([self, pending, text] {
        if (pending->document != self->documents_) return;  // its page is gone
        webkit_script_message_reply_return_error_message(pending->reply, text->c_str());
      });
    };
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    json message;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message = json::parse(text, nullptr, false);
      g_free(text);
    }
    const json* secret = message.is_object() ? &message["secret"] : nullptr;
    const bool authentic = secret && secret->is_string() && secret->get_ref<const std::string&>().size() == self->secret_.size() &&
                           sodium_memcmp(secret->get_ref<const std::string&>().data(), self->secret_.data(),
                                         self->secret_.size()) == 0;
    if (!authentic || !message["cmd"].is_string()) {
      if (self->refusals_logged_ < 20) {
        ++self->refusals_logged_;
        log::err("[VLQShell] refused a bridge call from outside the app's page");
      }
      // Rejects the caller's promise directly: a frame of another origin learns nothing more.
      webkit_script_message_reply_return_error_message(reply, "bridge call refused: not from the app's page");
      return TRUE;
    }
    Reply settle = self->make_reply(reply);
    const std::string cmd = message["cmd"].get<std::string>();
    json args = message.contains("args") && message["args"].is_object() ? message["args"] : json::object();
    try {
      if (cmd.rfind(kShellCommandPrefix, 0) == 0)
        self->shell_command(cmd, args, settle);
      else
        self->hooks_.invoke(*self->app_, cmd, args, settle);
    } catch (const std::exception& e) {
      settle(CommandReply::reject(e.what()));
    }
    return TRUE;
  }

  void shell_command(const std::string& name, const json& args_json, const Reply& reply) {
    const auto command = granted_shell_command(name);
    if (!command) {
      reply(CommandReply::reject(not_allowed_text(name)));
      return;
    }
    const Args args(args_json, name);
    GtkWindow* window = main_ ? main_->gtk() : nullptr;
    json result = nullptr;
    switch (*command) {
      case ShellCommand::WindowMinimize:
        if (window) gtk_window_iconify(window);
        break;
      case ShellCommand::WindowMaximize:
        if (window) gtk_window_maximize(window);
        break;
      case ShellCommand::WindowUnmaximize:
        if (window) gtk_window_unmaximize(window);
        break;
      case ShellCommand::WindowToggleMaximize:
        if (window) {
          if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
          else
            gtk_window_maximize(window);
        }
        break;
      case ShellCommand::WindowIsMaximized:
        result = window ? static_cast<bool>(gtk_window_is_maximized(window)) : false;
        break;
      case ShellCommand::WindowClose:
        if (window) gtk_window_close(window);
        break;
      case ShellCommand::WindowDestroy:
        if (window) gtk_widget_destroy(GTK_WIDGET(window));
        break;
      case ShellCommand::WindowStartDragging:
        if (window) {
          // The press that started the drag has already reached GTK; the window manager moves the
          // window while the button stays down.
          gtk_window_begin_move_drag(window, last_press_.button ? static_cast<int>(last_press_.button) : 1,
                                     static_cast<int>(last_press_.x_root), static_cast<int>(last_press_.y_root),
                                     last_press_.time ? last_press_.time : GDK_CURRENT_TIME);
        }
        break;
      case ShellCommand::EventListen: {
        const std::string event = args.string("event");
        const std::uint64_t id = args.u64("id");
        if (!valid_event_name(event)) throw CommandError(invalid_event_text(name));
        page_listeners_[event].insert(id);
        app_->events().set_page_listening(event, true);
        // A page that starts listening while the window is unseen learns it at once.
        if (event == kWindowVisibilityEvent && window_seen_.reported == false)
          app_->events().emit(kWindowVisibilityEvent, json{{"visible", false}});
        result = id;
        break;
      }
      case ShellCommand::EventUnlisten: {
        const std::string event = args.string("event");
        const std::uint64_t id = args.u64("id");
        if (auto it = page_listeners_.find(event); it != page_listeners_.end()) {
          it->second.erase(id);
          if (it->second.empty()) {
            page_listeners_.erase(it);
            app_->events().set_page_listening(event, false);
          }
        }
        break;
      }
      case ShellCommand::EventEmit: {
        const std::string event = args.string("event");
        if (!valid_event_name(event)) throw CommandError(invalid_event_text(name));
        const json* payload = args_json.contains("payload") ? &args_json["payload"] : nullptr;
        app_->events().emit(event, payload ? *payload : json(nullptr));
        break;
      }
      case ShellCommand::EventPace: {
        const std::string event = args.string("event");
        const std::uint64_t interval = args.u64("interval");
        if (!valid_event_name(event)) throw CommandError(invalid_event_text(name));
        if (interval > kMaxPageIntervalMs)
          throw CommandError("invalid args `interval` for command `" + name + "`: at most " +
                             std::to_string(kMaxPageIntervalMs) + " ms");
        app_->events().set_page_interval(event, std::chrono::milliseconds(interval));
        break;
      }
      case ShellCommand::ShellOpen: {
        const std::string url = args.string("path");
        if (!openable_url(url)) throw CommandError("Not allowed to open " + url);
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) throw CommandError(error_text(error));
        break;
      }
      case ShellCommand::DeepLinkGetCurrent:
        if (auto links = deep_links_.current()) result = *links;
        break;
      case ShellCommand::UpdaterCommand: {
        if (!hooks_.updater) throw CommandError(not_built_text(name, "updater"));
        const std::string_view command = std::string_view(name).substr(name.find('|') + 1);
        if (!hooks_.updater(plugin_host(), command, args_json, reply)) throw CommandError("Command " + name + " not found");
        return;  // the plug-in settles the call
      }
      case ShellCommand::ResourcesClose: {
        const std::uint64_t rid = args.u64("rid");
        if (rid > UINT32_MAX || !resources_.close(static_cast<std::uint32_t>(rid)))
          throw CommandError("The resource id " + std::to_string(rid) + " is invalid.");
        break;
      }
    }
    reply(CommandReply::resolve(std::move(result)));
  }

  // What the updater's commands get of the shell. The shell lives until the process ends.
  PluginHost plugin_host() {
    PluginHost host;
    host.app = app_.get();
    host.resources = &resources_;
    host.process = &process_;
    host.exit_cleanup = [this] {
      resources_.clear();
      run_on_main_thread([this] {
        if (main_ && main_->gtk()) gtk_widget_hide(GTK_WIDGET(main_->gtk()));
      });
    };
    return host;
  }

  static std::string invalid_event_text(const std::string& command) {
    return "invalid args `event` for command `" + command +
           "`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  }

  struct Press {
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
  };

  std::shared_ptr<Runtime> runtime_;
  ShellHooks hooks_;
  // immutable after construction
  const AssetTable assets_;
  const std::string csp_;
  const std::string secret_;
  PageEvents events_;
  // main thread only
  std::shared_ptr<GtkShell> self_;  // keeps the shell alive for replies settled late
  GtkApplication* gapp_ = nullptr;
  std::unique_ptr<App> app_;
  ProcessInfo process_;         // recorded once at start
  ResourceTable resources_;     // the window's resources; any thread (own lock)
  std::shared_ptr<GtkWindowHandle> main_;
  WebKitWebView* view_ = nullptr;
  DeepLinks deep_links_;
  std::map<std::string, std::set<std::uint64_t>> page_listeners_;
  struct {
    bool mapped = false, minimised = false, covered = false;
    std::optional<bool> reported;
  } window_seen_;
  Press last_press_;
  std::optional<GdkWindowEdge> cursor_edge_;
  bool started_ = false;
  bool quitting_ = false;  // a quit is waiting for the page
  unsigned documents_ = 0;  // app documents committed in the view so far; main thread only
  int exit_code_ = 0;
  int refusals_logged_ = 0;
};

}  // namespace

int run_shell(int argc, char** argv, std::shared_ptr<Runtime> runtime, ShellHooks hooks) {
  if (sodium_init() < 0) {
    log::err("error running Velquist Library: libsodium cannot be initialised");
    return 101;
  }
  // GtkApplication's start-up would end the process with its own code when there is no display.
  int gtk_argc = 1;
  char* gtk_args[] = {argv[0], nullptr};
  char** gtk_argv = gtk_args;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    const char* display = g_getenv("DISPLAY");
    log::err(std::string("error running Velquist Library: cannot open display ") +
             (display && *display ? display : "(DISPLAY is not set)"));
    return 101;
  }
  auto shell = std::make_shared<GtkShell>(std::move(runtime), std::move(hooks));
  const int code = shell->run(argc, argv, shell);
  return code;
}

}  // namespace vlq::shell
