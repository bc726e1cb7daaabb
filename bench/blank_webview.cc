// The floor of the page idle benchmark: a WebKitGTK window of the client's
// size and background colour showing an empty page, nothing else, painted
// the way the client's window is. What the
// client costs above this is what its own code and its page cost.
//   bench_blank_webview [HTML]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "blank webview");
  gtk_window_set_default_size(GTK_WINDOW(win), 1240, 780);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // Painted as the client's window is: without accelerated compositing
  // unless VLN_COMPOSITING=on (src/shell/gtk/window.cc).
  const char* compositing = g_getenv("VLN_COMPOSITING");
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   compositing && g_str_equal(compositing, "on")
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA bg{18 / 255.0, 13 / 255.0, 8 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &bg);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  webkit_web_view_load_html(view, argc > 1 ? argv[1] : "<!doctype html><html><body></body></html>", "about:blank");
  gtk_main();
  return 0;
}
