// The Linux window: GTK 3 with a WebKitGTK web view showing the page from
// our own URI scheme ("vln://app/…"). It implements the shell operations
// App uses and carries calls and events between the page and App.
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
// window closes. Fails when no display can be opened.
Status runWindow(const WindowOptions& options, app::App& app, app::Bindings& bindings);

}  // namespace vln::shell
