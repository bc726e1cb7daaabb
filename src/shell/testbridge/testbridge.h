// The test bridge: the real App and the same page as the window, but over
// HTTP + WebSocket on 127.0.0.1, so that Chromium can drive the client end
// to end. Not part of the client program. Every address carries a random
// token ("/<token>/index.html", "/<token>/bridge"); anything else is
// refused, and the WebSocket only accepts pages of its own origin.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/bindings.h"
#include "testserver/testserver.h"

namespace vln::shell {

class TestBridge : public app::Shell {
 public:
  using Files = std::function<Result<std::string>(std::string_view)>;
  TestBridge(app::App& app, Files files);
  ~TestBridge() override;

  // Serves the page and starts App (startup with a context of its own).
  void start();
  // The page's address: "http://127.0.0.1:<port>/<token>/index.html".
  std::string url() const;
  const std::string& token() const { return token_; }
  // Addresses the page asked to open in a browser.
  std::vector<std::string> opened() const;

  // ---- app::Shell ----
  void Emit(const std::string& name, const Json& payload) override;
  void OpenURL(const std::string& url) override;
  Result<std::string> ChooseFolder(const std::string& title, const std::string& startDir) override;
  void Reload() override;

 private:
  void broadcast(const Json& message);
  testing::Response page(const testing::Request& r);
  void session(testing::WsSession& s);

  app::App& app_;
  app::Bindings bindings_;
  Files files_;
  std::string token_;
  testing::TestServer server_;
  CancelFunc cancel_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<testing::WsSession>> sessions_;
  std::vector<std::string> opened_;
};

}  // namespace vln::shell
