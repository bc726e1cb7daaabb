#include "shell/testbridge/testbridge.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/log.h"
#include "shell/bridge.h"

namespace vln::shell {

namespace {

using testing::Request;
using testing::Response;

// The page side over a WebSocket to "bridge" beside the page; calls made
// before the socket is open wait for it.
constexpr const char* kPost = R"JS((() => {
  const base = location.pathname.replace(/[^/]*$/, '');
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + base + 'bridge');
  const queue = [];
  ws.onopen = () => { for (const t of queue.splice(0)) ws.send(t); };
  ws.onmessage = (e) => window.__vlnDeliver(e.data);
  return (t) => { if (ws.readyState === WebSocket.OPEN) ws.send(t); else queue.push(t); };
})())JS";

Response noStore(Response r) {
  r.header("Cache-Control", "no-store");
  r.header("Content-Security-Policy", kPageCSP);
  return r;
}

// The bridge is a file of its own beside the page: the page's script
// policy admits no inline script.
constexpr const char* kBridgeFile = "vln-bridge.js";

}  // namespace

TestBridge::TestBridge(app::App& app, Files files)
    : app_(app), bindings_(app), files_(std::move(files)), token_(hexEncode(*crypto::randomBytes(16))) {}

TestBridge::~TestBridge() {
  if (cancel_) cancel_();
  server_.stop();
}

void TestBridge::start() {
  server_.route("GET", "*", [this](const Request& r) { return page(r); });
  server_.websocket("/" + token_ + "/bridge", [this](testing::WsSession& s) { session(s); });
  auto [ctx, cancel] = with_cancel(background());
  cancel_ = cancel;
  app_.startup(ctx, *this);
}

std::string TestBridge::url() const { return server_.url() + "/" + token_ + "/index.html"; }

std::vector<std::string> TestBridge::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

Response TestBridge::page(const Request& r) {
  const std::string prefix = "/" + token_ + "/";
  if (!r.path.starts_with(prefix)) return noStore(Response::text(403, "forbidden\n"));
  std::string name = queryUnescape(r.path.substr(prefix.size()));
  if (name == kBridgeFile) {
    Response js = Response::text(200, pageScript(kPost, bindings_.names()));
    js.headers.clear();
    js.header("Content-Type", "text/javascript; charset=utf-8");
    return noStore(js);
  }
  PageResponse page = servePage(files_, name);
  if (page.status == 200 && (name.empty() || name == "index.html")) {
    // The bridge must exist before any page script runs: first in <head>.
    std::string script = std::string("<script src=\"") + kBridgeFile + "\"></script>";
    auto at = page.body.find("<head>");
    page.body.insert(at == std::string::npos ? 0 : at + 6, script);
  }
  Response resp = Response::text(page.status, std::move(page.body));
  resp.headers.clear();
  resp.header("Content-Type", page.contentType);
  for (auto& [n, v] : page.headers) resp.header(n, v);
  return resp;
}

void TestBridge::session(testing::WsSession& s) {
  // Only our own page: a page of another origin that learned the address
  // still cannot call App.
  const std::string origin = server_.url();
  if (s.request().header("Origin") != origin) {
    log::printf("test bridge: refused a bridge connection from {}", s.request().header("Origin").value_or("(none)"));
    s.close(1008, "forbidden origin");
    return;
  }
  auto shared = std::make_shared<testing::WsSession>(s);
  {
    std::lock_guard lock(mu_);
    sessions_.push_back(shared);
  }
  Bridge bridge(bindings_, [shared](const Json& m) { shared->send(dumpJson(m)); });
  while (!shared->closed()) {
    if (auto text = shared->receive(std::chrono::milliseconds(250))) bridge.receive(*text);
  }
  std::lock_guard lock(mu_);
  std::erase(sessions_, shared);
}

void TestBridge::broadcast(const Json& message) {
  std::vector<std::shared_ptr<testing::WsSession>> all;
  {
    std::lock_guard lock(mu_);
    all = sessions_;
  }
  const std::string text = dumpJson(message);
  for (const auto& s : all) s->send(text);
}

void TestBridge::Emit(const std::string& name, const Json& payload) {
  broadcast(Json{{"event", name}, {"payload", payload}});
}

void TestBridge::OpenURL(const std::string& url) {
  log::printf("test bridge: open {}", url);
  std::lock_guard lock(mu_);
  opened_.push_back(url);
}

Result<std::string> TestBridge::ChooseFolder(const std::string&, const std::string&) {
  // No dialog here: the folder comes from the environment, else the user
  // "cancelled".
  const char* dir = std::getenv("VLN_TESTBRIDGE_FOLDER");
  return std::string(dir ? dir : "");
}

void TestBridge::Reload() { broadcast(Json{{"reload", true}}); }

}  // namespace vln::shell
