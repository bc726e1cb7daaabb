#include "shell/window.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/log.h"
#include "platform/thread.h"
#include "shell/bridge.h"

namespace vln::shell {

namespace {

// Runs fn on the GTK main thread (GTK and WebKit are not thread-safe).
void onMain(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

class Window : public app::Shell {
 public:
  Window(const WindowOptions& opts, app::App& app, app::Bindings& bindings)
      : opts_(opts), app_(app), methods_(bindings.names()), bridge_(bindings, [this](const Json& m) { send(m); }) {}

  Status open() {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "vln", &Window::onScheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "vln");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vln");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = pageScript("(t) => window.webkit.messageHandlers.vln.postMessage(t)", methods_);
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
    g_signal_connect(content, "script-message-received::vln", G_CALLBACK(&Window::onMessage), this);
    if (!webkit_user_content_manager_register_script_message_handler(content, "vln")) {
      return fail("window: cannot register the page bridge");
    }

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("VLN_DEVTOOLS") != nullptr);
    // Accelerated compositing is off unless VLN_COMPOSITING=on. Without a GPU
    // (Mesa's software GL) every frame of a composited page, however small
    // its change, composites and copies the whole window: about 27 ms of CPU
    // for a 10-px square moved 10 times a second, against 2 ms painting just
    // that square without compositing (docs/window.md, docs/benchmarks.md).
    const bool compositing = std::string_view(g_getenv("VLN_COMPOSITING") ? g_getenv("VLN_COMPOSITING") : "") == "on";
    webkit_settings_set_hardware_acceleration_policy(
        settings, compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log::printf("window: compositing {}", compositing ? "on" : "off");
    GdkRGBA bg{opts_.red / 255.0, opts_.green / 255.0, opts_.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &bg);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::onDecide), this);
    g_signal_connect(view_, "create", G_CALLBACK(&Window::onCreate), this);

    win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win_), opts_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win_), opts_.width, opts_.height);
    GdkGeometry min{};
    min.min_width = opts_.minWidth;
    min.min_height = opts_.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(win_), nullptr, &min, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));
    g_signal_connect(win_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    gtk_widget_show_all(win_);
    webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/index.html").c_str());
    return {};
  }

  // The window and its web view exist: App starts on a task of its own.
  void startApp() {
    auto [ctx, cancel] = with_cancel(background());
    cancelCtx_ = cancel;
    startup_ = std::thread([this, ctx] {
      platform::nameThread("vln-startup");
      app_.startup(ctx, *this);
    });
  }

  // After the window loop: shutdown, and nothing more reaches GTK.
  void close() {
    closed_ = true;
    if (cancelCtx_) cancelCtx_();
    app_.shutdown();
    if (startup_.joinable()) startup_.join();
  }

  // ---- app::Shell ----
  void Emit(const std::string& name, const Json& payload) override { bridge_.event(name, payload); }

  void OpenURL(const std::string& url) override {
    if (closed_) return;
    onMain([this, url] {
      GError* err = nullptr;
      if (!gtk_show_uri_on_window(GTK_WINDOW(win_), url.c_str(), GDK_CURRENT_TIME, &err)) {
        log::printf("open {}: {}", url, err ? err->message : "failed");
        if (err) g_error_free(err);
      }
    });
  }

  Result<std::string> ChooseFolder(const std::string& title, const std::string& startDir) override {
    if (closed_) return std::string();
    auto answer = std::make_shared<std::promise<std::string>>();
    auto result = answer->get_future();
    onMain([this, title, startDir, answer] {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          title.c_str(), GTK_WINDOW(win_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Chọn", "Huỷ");
      if (!startDir.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), startDir.c_str());
      std::string chosen;
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
          chosen = path;
          g_free(path);
        }
      }
      g_object_unref(dialog);
      answer->set_value(chosen);
    });
    return result.get();
  }

  void Reload() override {
    if (closed_) return;
    onMain([this] {
      if (!closed_) webkit_web_view_reload(view_);
    });
  }

 private:
  void send(const Json& message) {
    if (closed_) return;
    std::string js = deliverScript(message);
    onMain([this, js = std::move(js)] {
      if (closed_) return;
      webkit_web_view_evaluate_javascript(view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  static void respond(WebKitURISchemeRequest* request, const PageResponse& page) {
    GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, page.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void onScheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* w = static_cast<Window*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!ownPage(uri ? uri : "")) {
      PageResponse refused{403,
                           "text/plain; charset=utf-8",
                           "forbidden\n",
                           {{"Cache-Control", "no-store"}, {"Content-Security-Policy", kPageCSP}}};
      respond(request, refused);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    respond(request, servePage(w->opts_.files, path ? path : ""));
  }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Only our own page talks to the program; the navigation policy keeps
    // every other page out of the window, this is the second lock.
    const char* current = webkit_web_view_get_uri(w->view_);
    if (!current || !ownPage(current)) {
      log::printf("bridge: refused a call from {}", current ? current : "(none)");
      return;
    }
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    w->bridge_.receive(text);
    g_free(text);
  }

  static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ownPage(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Links to the outside open in the user's browser.
    if (target.starts_with("https://") || target.starts_with("http://")) w->app_.OpenURL(target);
    return TRUE;
  }

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* w = static_cast<Window*>(self);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (target.starts_with("https://") || target.starts_with("http://")) w->app_.OpenURL(target);
    return nullptr;
  }

  WindowOptions opts_;
  app::App& app_;
  std::vector<std::string> methods_;  // the bound names the page's app object offers
  Bridge bridge_;
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> closed_{false};
  CancelFunc cancelCtx_;
  std::thread startup_;
};

}  // namespace

Status runWindow(const WindowOptions& options, app::App& app, app::Bindings& bindings) {
  // WebKit's web process sandbox (bubblewrap) cannot start for root in
  // most containers and the page stays blank. The window only ever shows
  // our own page (every other navigation is refused), so as root it runs
  // without that sandbox; a user's start keeps it.
  if (::geteuid() == 0) g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", FALSE);
  // The window's class and icon name are the desktop entry's
  // (StartupWMClass, Icon), so the desktop groups the window under it.
  g_set_prgname("zera-velmora");
  if (!gtk_init_check(nullptr, nullptr)) return fail("window: cannot open the display");
  gtk_window_set_default_icon_name("zera-velmora");
  // App and its tasks keep calling the shell until the process ends, so the
  // window object lives as long as the process.
  auto* w = new Window(options, app, bindings);
  if (auto st = w->open(); !st) return st;
  w->startApp();
  gtk_main();
  w->close();
  return {};
}

}  // namespace vln::shell
