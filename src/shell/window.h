// The program's window: the page in a web view, the shell operations App
// uses, and the calls and events between the page and App. One declaration,
// one implementation per system, chosen by the build: gtk/ (GTK 3 with
// WebKitGTK, the page under our own URI scheme "vln://app/…") on Linux,
// webview2/ (Win32 with Microsoft's WebView2) on Windows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/bindings.h"
#include "base/error.h"
#include "shell/bridge.h"

namespace vln::shell {

struct WindowOptions {
  std::string title;
  int width = 1240;
  int height = 780;
  int minWidth = 1000;
  int minHeight = 640;
  // Background while the page loads: red, green, blue (alpha 1).
  int red = 18, green = 13, blue = 8;
  // The page files by slash-separated name.
  std::function<Result<std::string>(std::string_view)> files;
};

// Runs the window until it is closed: creates it, calls app.startup on a
// task of its own once the web view exists, and app.shutdown when the
// window closes. Fails when no display can be opened, and with
// errNoWebView when the system lacks the web view itself (the player has
// been told so by the shell; the program ends with status 2).
Status runWindow(const WindowOptions& options, app::App& app, app::Bindings& bindings);

const Error& errNoWebView();

}  // namespace vln::shell
