// The Windows window: a Win32 top-level window hosting Microsoft's WebView2
// (the Edge runtime installed on the system, found by runtime.cc). The page
// is served by our own resource handler under an https address that can
// never resolve, so nothing of it comes from disk folders or the network;
// calls and events cross as web messages.
//
// WebView2 objects belong to the window's thread (a single-threaded COM
// apartment): everything App asks of the window from its own threads is
// queued to that thread and run from the message loop.
#include <windows.h>
// The rest of the system headers after windows.h.
#include <shellapi.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "config/config.h"
#include "platform/thread.h"
#include "platform/windows/winutil.h"
#include "shell/bridge.h"
#include "shell/webview2/com.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/system.h"
#include "shell/window.h"

namespace vln::shell {

namespace {

using namespace vln::wv2;
using platform::win::narrow;

constexpr UINT kRunQueued = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"ZeraVelmoraWindow";

std::wstring wide(std::string_view s) { return platform::win::widen(s).value_or(std::wstring()); }

int scaled(int dips, UINT dpi) { return MulDiv(dips, static_cast<int>(dpi), 96); }

// The outer size of a window whose client area is w x h DIPs at dpi.
SIZE outerSize(int w, int h, UINT dpi) {
  RECT r{0, 0, scaled(w, dpi), scaled(h, dpi)};
  AdjustWindowRectExForDpi(&r, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

bool webAddress(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

class Window final : public app::Shell {
 public:
  Window(const WindowOptions& opts, app::App& app, app::Bindings& bindings)
      : opts_(opts), app_(app), methods_(bindings.names()), bridge_(bindings, [this](const Json& m) { send(m); }) {}

  // Creates the window and asks the runtime for a web view; the answer
  // arrives through the message loop.
  Status open(const Runtime& runtime) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Window::proc;
    wc.hInstance = instance;
    // The program's icon is its first icon resource (resources.rc).
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The page's own background until the web view paints: no white flash.
    wc.hbrBackground = CreateSolidBrush(RGB(opts_.red, opts_.green, opts_.blue));
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc)) return fail("window: cannot register the window class: " + platform::win::errorText(GetLastError()));

    hwnd_ = CreateWindowExW(0, kWindowClass, wide(opts_.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (!hwnd_) return fail("window: cannot create the window: " + platform::win::errorText(GetLastError()));
    // Sizes are in DIPs: scaled for the monitor the window landed on.
    const UINT dpi = GetDpiForWindow(hwnd_);
    const SIZE size = outerSize(opts_.width, opts_.height, dpi);
    SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd_, SW_SHOWDEFAULT);
    UpdateWindow(hwnd_);

    const std::filesystem::path data = config::Dir() / "webview";
    auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [this](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT {
          onEnvironment(hr, env);
          return S_OK;
        });
    const HRESULT hr = createEnvironment(runtime, data.wstring(), done.get());
    if (FAILED(hr)) {
      log::printf("window: the web view runtime {} refused to start: {}", runtime.version, hresultText(hr));
      DestroyWindow(hwnd_);
      return fail(Error::wrapping("window: no web view: the runtime refused to start", errNoWebView()));
    }
    return {};
  }

  // The window loop; returns when the window is gone.
  Status run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (noView_) return fail(Error::wrapping("window: no web view: the runtime failed", errNoWebView()));
    return {};
  }

  // After the window loop: shutdown, and nothing more reaches the web view.
  void close() {
    closed_ = true;
    {
      // Queued work that never ran is dropped: a waiting folder dialog
      // call sees its promise broken and answers "cancelled".
      std::lock_guard lock(queueMu_);
      queue_.clear();
    }
    if (cancelCtx_) cancelCtx_();
    if (controller_) controller_->Close();
    view_ = nullptr;
    controller_ = nullptr;
    env_ = nullptr;
    app_.shutdown();
    if (startup_.joinable()) startup_.join();
  }

  // ---- app::Shell ----
  void Emit(const std::string& name, const Json& payload) override { bridge_.event(name, payload); }

  void OpenURL(const std::string& url) override {
    if (closed_) return;
    openInBrowser(url);
  }

  Result<std::string> ChooseFolder(const std::string& title, const std::string& startDir) override {
    if (closed_) return std::string();
    auto answer = std::make_shared<std::promise<std::string>>();
    auto result = answer->get_future();
    post([this, title, startDir, answer] { answer->set_value(pickFolder(hwnd_, title, startDir)); });
    try {
      return result.get();
    } catch (const std::future_error&) {
      return std::string();  // the window closed first
    }
  }

  void Reload() override {
    post([this] {
      if (view_) view_->Reload();
    });
  }

 private:
  // Runs fn on the window's thread.
  void post(std::function<void()> fn) {
    if (closed_) return;
    {
      std::lock_guard lock(queueMu_);
      queue_.push_back(std::move(fn));
    }
    PostMessageW(hwnd_, kRunQueued, 0, 0);
  }

  void runQueued() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(queueMu_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  void send(const Json& message) {
    if (closed_) return;
    // A web message carries the JSON text as data: nothing of it is ever
    // run as script.
    std::wstring text = wide(dumpJson(message));
    post([this, text = std::move(text)] {
      if (view_ && !closed_) view_->PostWebMessageAsString(text.c_str());
    });
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case kRunQueued:
        w->runQueued();
        return 0;
      case WM_SIZE:
        w->fitView();
        return 0;
      case WM_MOVE:
      case WM_MOVING:
        if (w->controller_) w->controller_->NotifyParentWindowPositionChanged();
        break;
      case WM_GETMINMAXINFO: {
        const SIZE min = outerSize(w->opts_.minWidth, w->opts_.minHeight, GetDpiForWindow(hwnd));
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = POINT{min.cx, min.cy};
        return 0;
      }
      case WM_DPICHANGED: {
        // The system suggests the same DIP size on the new monitor.
        const auto* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void fitView() {
    if (!controller_) return;
    RECT r;
    GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
  }

  // The runtime could not give us a web view: the player is told after the
  // window is gone, and the program ends.
  void noView(const std::string& why) {
    log::printf("window: {}", why);
    noView_ = true;
    DestroyWindow(hwnd_);
  }

  void onEnvironment(HRESULT hr, ICoreWebView2Environment* env) {
    if (closed_ || !IsWindow(hwnd_)) return;
    if (FAILED(hr) || !env) return noView("the web view environment failed: " + hresultText(hr));
    env_ = Ref<ICoreWebView2Environment>::share(env);
    auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
          onController(hr, controller);
          return S_OK;
        });
    if (HRESULT h = env_->CreateCoreWebView2Controller(hwnd_, done.get()); FAILED(h)) {
      noView("the web view could not be created: " + hresultText(h));
    }
  }

  void onController(HRESULT hr, ICoreWebView2Controller* controller) {
    if (closed_ || !IsWindow(hwnd_)) return;
    if (FAILED(hr) || !controller) return noView("the web view could not be created: " + hresultText(hr));
    controller_ = Ref<ICoreWebView2Controller>::share(controller);
    if (controller_->get_CoreWebView2(view_.put()) != S_OK || !view_) return noView("the web view has no page view");
    if (auto c2 = controller_.as<ICoreWebView2Controller2>()) {
      COREWEBVIEW2_COLOR bg{255, static_cast<BYTE>(opts_.red), static_cast<BYTE>(opts_.green),
                            static_cast<BYTE>(opts_.blue)};
      c2->put_DefaultBackgroundColor(bg);
    }
    configure();
    fitView();
    controller_->put_IsVisible(TRUE);

    // The bridge script must be in place before the page's first document:
    // the page is asked for once the runtime has taken it.
    const std::string script = pageScript("(t) => window.chrome.webview.postMessage(t)", methods_,
                                          "(d) => window.chrome.webview.addEventListener('message', (e) => d(e.data))");
    auto added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [this](HRESULT hr, LPCWSTR) -> HRESULT {
          if (closed_ || !view_) return S_OK;
          if (FAILED(hr)) {
            noView("the page bridge could not be added: " + hresultText(hr));
            return S_OK;
          }
          view_->Navigate(wide(std::string(kPageOrigin) + "/index.html").c_str());
          return S_OK;
        });
    if (HRESULT h = view_->AddScriptToExecuteOnDocumentCreated(wide(script).c_str(), added.get()); FAILED(h)) {
      return noView("the page bridge could not be added: " + hresultText(h));
    }
    startApp();
  }

  // Only what the page needs: no developer tools, browser menus, status
  // bar, saved passwords or form filling, and no browser keys (print,
  // find, reload) unless VLN_DEVTOOLS=1.
  void configure() {
    const char* dev = std::getenv("VLN_DEVTOOLS");
    const BOOL devtools = dev && std::string_view(dev) == "1";
    Ref<ICoreWebView2Settings> settings;
    if (view_->get_Settings(settings.put()) == S_OK && settings) {
      settings->put_IsScriptEnabled(TRUE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_AreDevToolsEnabled(devtools);
      settings->put_AreDefaultContextMenusEnabled(devtools);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      if (auto s3 = settings.as<ICoreWebView2Settings3>()) s3->put_AreBrowserAcceleratorKeysEnabled(devtools);
      if (auto s4 = settings.as<ICoreWebView2Settings4>()) {
        s4->put_IsPasswordAutosaveEnabled(FALSE);
        s4->put_IsGeneralAutofillEnabled(FALSE);
      }
    }
    log::printf("window: developer tools {}", devtools ? "on" : "off");

    EventRegistrationToken token;
    view_->AddWebResourceRequestedFilter(wide(std::string(kPageOrigin) + "/*").c_str(),
                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
              serve(args);
              return S_OK;
            })
            .get(),
        &token);
    view_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              const std::string target = args->get_Uri(&uri) == S_OK ? narrow(take(uri)) : std::string();
              if (ownPage(target)) return S_OK;
              args->put_Cancel(TRUE);
              log::printf("window: refused to show {}", target);
              // Links to the outside open in the user's browser, once this
              // handler has returned: starting a program inside a runtime's
              // event could block it or run the message loop again within.
              if (webAddress(target)) post([this, target] { app_.OpenURL(target); });
              return S_OK;
            })
            .get(),
        &token);
    view_->add_FrameNavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              const std::string target = args->get_Uri(&uri) == S_OK ? narrow(take(uri)) : std::string();
              if (ownPage(target)) return S_OK;
              // A frame never opens anything: the page has none of its own,
              // and one that a sponsor's markup slipped in is refused.
              args->put_Cancel(TRUE);
              log::printf("window: refused a frame of {}", target);
              return S_OK;
            })
            .get(),
        &token);
    view_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              LPWSTR uri = nullptr;
              const std::string target = args->get_Uri(&uri) == S_OK ? narrow(take(uri)) : std::string();
              // Handled without a window of ours: the runtime opens none.
              args->put_Handled(TRUE);
              if (webAddress(target)) {
                post([this, target] { app_.OpenURL(target); });
              } else {
                log::printf("window: refused a new window for {}", target);
              }
              return S_OK;
            })
            .get(),
        &token);
    view_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              receive(args);
              return S_OK;
            })
            .get(),
        &token);
    view_->add_NavigationCompleted(
        handler<ICoreWebView2NavigationCompletedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
              BOOL ok = FALSE;
              COREWEBVIEW2_WEB_ERROR_STATUS status{};
              args->get_IsSuccess(&ok);
              args->get_WebErrorStatus(&status);
              // A navigation the window refused ends as cancelled, which is
              // no failure of the page.
              if (!ok && status != COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED) {
                log::printf("window: the page did not load (web error {})", static_cast<int>(status));
              }
              return S_OK;
            })
            .get(),
        &token);
    view_->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              args->get_ProcessFailedKind(&kind);
              log::printf("window: a web view process failed (kind {})", static_cast<int>(kind));
              // The page's own process ended: a fresh load brings it back.
              if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && view_) view_->Reload();
              return S_OK;
            })
            .get(),
        &token);
  }

  // One request for a page file, answered by our file server.
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    std::string target;
    if (args->get_Request(request.put()) == S_OK && request && request->get_Uri(&uri) == S_OK) {
      target = narrow(take(uri));
    }
    PageResponse page;
    if (auto name = pageFileName(target)) {
      page = servePage(opts_.files, *name);
    } else {
      page = refusedPage();
    }
    std::wstring headers = L"Content-Type: " + wide(page.contentType);
    for (const auto& [name, value] : page.headers) headers += L"\r\n" + wide(name) + L": " + wide(value);
    Ref<IStream> body =
        Ref<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()),
                                              static_cast<UINT>(page.body.size())));
    Ref<ICoreWebView2WebResourceResponse> response;
    const wchar_t* reason = page.status == 200 ? L"OK" : page.status == 403 ? L"Forbidden" : L"Not Found";
    if (!body || FAILED(env_->CreateWebResourceResponse(body.get(), page.status, reason, headers.c_str(),
                                                        response.put()))) {
      log::printf("window: could not answer {}", target);
      return;
    }
    args->put_Response(response.get());
  }

  void receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only our own page talks to the program; the navigation rules keep
    // every other page out of the window, this is the second lock.
    LPWSTR source = nullptr;
    const std::string from = args->get_Source(&source) == S_OK ? narrow(take(source)) : std::string();
    if (!ownPage(from)) {
      log::printf("bridge: refused a call from {}", from.empty() ? "(none)" : from);
      return;
    }
    LPWSTR text = nullptr;
    if (args->TryGetWebMessageAsString(&text) != S_OK) {
      if (text) CoTaskMemFree(text);
      log::printf("bridge: dropped a message that is not text");
      return;
    }
    bridge_.receive(narrow(take(text)));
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

  WindowOptions opts_;
  app::App& app_;
  std::vector<std::string> methods_;  // the bound names the page's app object offers
  Bridge bridge_;
  HWND hwnd_ = nullptr;
  Ref<ICoreWebView2Environment> env_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  bool noView_ = false;     // window thread only
  std::atomic<bool> closed_{false};
  std::mutex queueMu_;
  std::deque<std::function<void()>> queue_;
  CancelFunc cancelCtx_;
  std::thread startup_;
};

}  // namespace

Status runWindow(const WindowOptions& options, app::App& app, app::Bindings& bindings) {
  // The web view lives in a single-threaded apartment: this thread's.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return fail("window: cannot start COM");
  // The runtime paints this before its first frame (the controller's own
  // colour comes only once it exists).
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR",
                          wide(fmt::format("FF{:02X}{:02X}{:02X}", options.red, options.green, options.blue)).c_str());
  Result<Runtime> runtime = findRuntime();
  if (!runtime) {
    tellNoRuntime();
    return fail(Error::wrapping("window: no web view: " + runtime.error().text(), errNoWebView()));
  }
  log::printf("window: web view runtime {} ({})", runtime->version, narrow(runtime->library.wstring()));
  // App and its tasks keep calling the shell until the process ends, so the
  // window object lives as long as the process.
  auto* w = new Window(options, app, bindings);
  Status st = w->open(*runtime);
  if (st) st = w->run();
  w->close();
  if (!st && errors::is(st.error(), errNoWebView())) {
    // A window destroyed before its loop ran left its quit message queued,
    // which would close the message box as it opens.
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    tellNoRuntime();
  }
  return st;
}

}  // namespace vln::shell
