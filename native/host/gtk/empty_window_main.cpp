// varnok-empty-window: the floor the studio's start-up is measured against. One GTK window of the
// studio's size with a WebKit view that loads an empty document; when the load finishes it prints
// one JSON line ({"ready":"true","readyEpochMs":…}, the shape varnok-smoke prints) and quits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "config.h"

namespace {

void onLoad(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const double epochMs =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::printf("{\"ready\":\"true\",\"readyEpochMs\":%.3f}\n", epochMs);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "varnok-empty-window: no display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), varnok::host::config::windowSize.width,
                              varnok::host::config::windowSize.height);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>-</title>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
