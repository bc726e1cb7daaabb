#include "shell/testbridge/testbridge.h"

#include "shell/bridge.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "testing/tempdir.h"
#include "testserver/wsclient.h"
#include "uibundle/store.h"

namespace vln::shell {
namespace {

using namespace std::chrono_literals;

struct Got {
  long status = 0;
  std::string body;
  std::string cacheControl;
  std::string csp;
};

Got get(const std::string& url) {
  Got g;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &g.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    std::string line(p, s * n);
    auto* got = static_cast<Got*>(u);
    auto value = [&](size_t from) { return line.substr(from, line.find('\r') - from); };
    if (line.rfind("Cache-Control:", 0) == 0) got->cacheControl = value(15);
    if (line.rfind("Content-Security-Policy:", 0) == 0) got->csp = value(25);
    return s * n;
  });
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &g);
  curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &g.status);
  curl_easy_cleanup(c);
  return g;
}

class TestBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    auto store = config::Store::LoadFrom(dir.path() / "config.json");
    (void)store->Update([](config::Config& c) {
      c.ServerURL = "http://127.0.0.1:" + std::to_string(vln::testing::TestServer::unusedPort());
    });
    app::Deps deps;
    deps.cfg = std::move(store);
    app = std::make_unique<app::App>(std::move(deps));
    page = std::make_shared<uibundle::MemFS>(std::map<std::string, std::string_view, std::less<>>{
        {"index.html", "<!doctype html><html><head><title>t</title></head><body></body></html>"},
        {"app.js", "console.log(1)"}});
    bridge = std::make_unique<TestBridge>(*app, [this](std::string_view n) { return page->ReadFile(n); });
    bridge->start();
    base = bridge->url().substr(0, bridge->url().rfind('/'));  // http://127.0.0.1:port/token
  }
  void TearDown() override {
    bridge.reset();
    app.reset();
    ::unsetenv("XDG_DATA_HOME");
  }
  uint16_t port() const { return static_cast<uint16_t>(std::stoi(base.substr(17, base.rfind('/') - 17))); }

  vln::testing::TempDir dir;
  std::unique_ptr<app::App> app;
  std::shared_ptr<uibundle::MemFS> page;
  std::unique_ptr<TestBridge> bridge;
  std::string base;
};

TEST_F(TestBridgeTest, ServesThePageOnlyWithItsToken) {
  Got index = get(bridge->url());
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.cacheControl, "no-store");
  EXPECT_TRUE(index.body.starts_with("<!doctype html><html><head><script src=\"vln-bridge.js\"></script>"))
      << "the bridge comes before any page script, as a file: the page's policy forbids inline script";
  EXPECT_EQ(index.csp, kPageCSP);
  Got bridgeJs = get(base + "/vln-bridge.js");
  EXPECT_EQ(bridgeJs.status, 200);
  EXPECT_NE(bridgeJs.body.find("__vlnDeliver"), std::string::npos);
  EXPECT_EQ(bridgeJs.csp, kPageCSP);
  EXPECT_EQ(get(base + "/app.js").body, "console.log(1)");
  EXPECT_EQ(get(base + "/").status, 200);
  EXPECT_EQ(get(base + "/missing.js").status, 404);
  std::string root = base.substr(0, base.rfind('/'));
  for (const std::string& url : {root + "/index.html", root + "/wrongtoken/index.html", root + "/"}) {
    Got g = get(url);
    EXPECT_EQ(g.status, 403) << url;
    EXPECT_EQ(g.cacheControl, "no-store");
    EXPECT_EQ(g.csp, kPageCSP);
  }
}

TEST_F(TestBridgeTest, CallsAndEventsOverTheSocketFromOurOriginOnly) {
  std::string origin = base.substr(0, base.rfind('/'));
  std::string target = "/" + bridge->token() + "/bridge";
  vln::testing::WsClient<false> ws;
  ASSERT_FALSE(ws.connect(port(), target, {{"Origin", origin}}, 5s));
  ASSERT_FALSE(ws.write(R"({"id":1,"method":"MyUserID","args":[]})"));
  auto [ec, reply] = ws.read(5s);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(Json::parse(reply), Json::parse(R"({"id":1,"result":0})"));

  app->emit("notice", Json::parse(R"({"level":"info","message":"xin chào"})"));
  auto [ec2, event] = ws.read(5s);
  ASSERT_FALSE(ec2);
  EXPECT_EQ(Json::parse(event)["event"], "notice");

  app->OpenWebsite();
  ASSERT_EQ(bridge->opened().size(), 1u);

  // A page of another origin is shut out before it can call anything.
  vln::testing::WsClient<false> stranger;
  ASSERT_FALSE(stranger.connect(port(), target, {{"Origin", "http://evil.example"}}, 5s));
  (void)stranger.write(R"({"id":9,"method":"Logout","args":[]})");
  auto [ec3, none] = stranger.read(5s);
  EXPECT_TRUE(ec3) << "closed without an answer, got " << none;
  EXPECT_EQ(stranger.closeCode(), 1008);
}

}  // namespace
}  // namespace vln::shell
