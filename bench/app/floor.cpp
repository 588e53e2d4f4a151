// The engine's own cost of a moving page: a window like the program's, its web view set up the way
// the program sets it up without a GPU (WebKit's software renderer), showing one local page and
// nothing else. bench/app/run.py measures its processes next to the program's, so the table shows
// what one small animation costs in this engine on this machine.
//
//     vlq-bench-floor PAGE.html | file:///…/PAGE.html?QUERY
//
// Prints "[VLQBENCH] floor loaded" once the page has loaded; runs until killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::printf("[VLQBENCH] floor loaded\n");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE.html\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  // A page's path, or a file:// address with a query (bench/app/ring/ring.html?mode=2d).
  gchar* uri = nullptr;
  if (g_str_has_prefix(argv[1], "file://")) {
    uri = g_strdup(argv[1]);
  } else {
    GFile* file = g_file_new_for_commandline_arg(argv[1]);
    uri = g_file_get_uri(file);
    g_object_unref(file);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The page's console goes to stdout: the ring page reports its frames there.
  WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE,
                                                               "enable-write-console-messages-to-stdout", TRUE, nullptr);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
