// The tray icon over libayatana-appindicator3 (StatusNotifierItem). Hosts show the menu on a
// click; the indicator protocol reports no plain left click to the program, only "secondary
// activate" (a middle click on most hosts), which shows the window.
#include <libayatana-appindicator/app-indicator.h>

#include <memory>

#include "core/log.h"
#include "shell/asset_table.h"
#include "shell/paths.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"

namespace vlq::shell {

GdkPixbuf* app_icon() {
  const auto png = embedded_icon_png();
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

namespace {

struct Tray {
  TraySpec spec;
  AppIndicator* indicator = nullptr;
};

Tray* g_tray = nullptr;  // main thread only; lives for the process

void on_item_activate(GtkMenuItem* item, gpointer) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vlq-tray-id"));
  if (g_tray && id && g_tray->spec.on_menu) g_tray->spec.on_menu(id);
}

}  // namespace

void install_tray(TraySpec spec) {
  GdkPixbuf* icon = app_icon();
  if (!icon) throw FatalError("App icon missing");
  // The indicator names its icon by file: write it into a private runtime folder.
  const std::string dir = app_runtime_dir();
  if (dir.empty()) {
    g_object_unref(icon);
    throw std::runtime_error("no runtime folder for the tray icon");
  }
  const std::string icon_dir = dir + "/icons";
  make_private_dir(icon_dir);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(icon, (icon_dir + "/vlq-library.png").c_str(), "png", &error, nullptr);
  g_object_unref(icon);
  if (!saved) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot write the tray icon: " + text);
  }

  auto tray = std::make_unique<Tray>();
  tray->spec = std::move(spec);
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : tray->spec.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    if (!widget) throw std::runtime_error("cannot make the tray menu item " + item.id);
    g_object_set_data_full(G_OBJECT(widget), "vlq-tray-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);

  // When no StatusNotifier host is on the bus the library falls back to a status icon, and its
  // check of whether our folder is already on the icon theme's search path reads past the end of
  // the path array unless the folder is found. Putting it there first keeps that loop in bounds.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir.c_str());
  tray->indicator = app_indicator_new_with_path(kAppId, "vlq-library", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                icon_dir.c_str());
  if (!tray->indicator) throw std::runtime_error("cannot make the tray icon");
  app_indicator_set_title(tray->indicator, tray->spec.title.c_str());
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it; it = it->next) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), "vlq-tray-id"));
    if (id && tray->spec.activate_item == id)
      app_indicator_set_secondary_activate_target(tray->indicator, GTK_WIDGET(it->data));
  }
  g_list_free(children);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  g_tray = tray.release();
}

}  // namespace vlq::shell
