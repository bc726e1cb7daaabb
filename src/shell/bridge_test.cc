#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/app.h"
#include "testing/env.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"
#include "uibundle/store.h"

namespace vln::shell {
namespace {

using namespace std::chrono_literals;

// A real App (its server unreachable) behind a bridge whose messages to
// the page are collected.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vln::testing::setEnv("XDG_DATA_HOME", dir.path() / "data");
    auto store = config::Store::LoadFrom(dir.path() / "config.json");
    (void)store->Update([](config::Config& c) {
      c.ServerURL = "http://127.0.0.1:" + std::to_string(testing::TestServer::unusedPort());
    });
    app::Deps deps;
    deps.cfg = std::move(store);
    app = std::make_unique<app::App>(std::move(deps));
    bindings = std::make_unique<app::Bindings>(*app);
    bridge = std::make_unique<Bridge>(*bindings, [this](const Json& m) {
      std::lock_guard lock(mu);
      sent.push_back(m);
      cv.notify_all();
    });
  }
  void TearDown() override {
    app->tasks().wait();
    vln::testing::unsetEnv("XDG_DATA_HOME");
  }

  Json next() {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return !sent.empty(); }));
    if (sent.empty()) return nullptr;
    Json m = sent.front();
    sent.erase(sent.begin());
    return m;
  }

  vln::testing::TempDir dir;
  std::unique_ptr<app::App> app;
  std::unique_ptr<app::Bindings> bindings;
  std::unique_ptr<Bridge> bridge;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Json> sent;
};

TEST_F(BridgeTest, EveryCallIsAnswered) {
  struct Case {
    const char* message;
    const char* reply;
  } cases[] = {
      {R"({"id":1,"method":"MyUserID","args":[]})", R"({"id":1,"result":0})"},
      {R"({"id":2,"method":"MyUserID"})", R"({"id":2,"result":0})"},
      {R"({"id":"x","method":"Nope","args":[]})", R"({"id":"x","error":"unknown method Nope"})"},
      {R"({"id":3,"method":"Login","args":["an"]})", R"({"id":3,"error":"Login: expected 3 argument(s), got 1"})"},
      {R"({"id":4,"method":"OpenAd","args":["5",1]})",
       R"({"id":4,"error":"OpenAd: argument 1 must be a whole number, not string"})"},
      {R"({"id":5})", R"({"id":5,"error":"bridge: a call needs a method name"})"},
      {R"({"id":6,"method":"ChatHistory","args":["room",0]})", R"({"id":6,"result":{"scope":"","messages":null}})"},
  };
  for (const auto& c : cases) {
    bridge->receive(c.message);
    EXPECT_EQ(next(), Json::parse(c.reply)) << c.message;
  }
  // Not a call at all: nothing to answer.
  bridge->receive("not json");
  bridge->receive(R"([1,2])");
  app->tasks().wait();
  std::lock_guard lock(mu);
  EXPECT_TRUE(sent.empty());
}

TEST_F(BridgeTest, EventsCarryTheirPayload) {
  bridge->event("chat", Json::parse(R"({"text":"<b>hi</b>"})"));
  EXPECT_EQ(next(), Json::parse(R"({"event":"chat","payload":{"text":"<b>hi</b>"}})"));
}

TEST(DeliverScript, PassesTheMessageAsAStringLiteral) {
  Json m = Json::parse(R"({"event":"chat","payload":{"text":"\");alert(1);(\"</script>\u2028"}})");
  std::string js = deliverScript(m);
  ASSERT_TRUE(js.starts_with("window.__vlnDeliver(\"")) << js;
  ASSERT_TRUE(js.ends_with("\");")) << js;
  // The argument is one JSON string whose content is the message.
  Json literal = Json::parse(js.substr(20, js.size() - 22));
  ASSERT_TRUE(literal.is_string());
  EXPECT_EQ(Json::parse(literal.get<std::string>()), m);
}

TEST(OwnPage, OnlyOurOrigin) {
  const std::string o = kPageOrigin;
  for (const std::string& ok : {o + "/index.html", o, o + "/modules/chat.js?x=1"}) EXPECT_TRUE(ownPage(ok)) << ok;
  // A longer host, a host under ours, another scheme with our host.
  const std::string host = o.substr(o.find("://") + 3);
  for (const std::string& no : {o + "le/index.html", o + ".evil/", o + "@evil.example/", "http://" + host + "/",
                                std::string("https://example.org/"), std::string("about:blank"),
                                std::string("file:///etc/passwd"), std::string()}) {
    EXPECT_FALSE(ownPage(no)) << no;
  }
}

// The file an address names: decoded, below the page's root, or refused.
TEST(PageFileName, DecodesAndRefusesWhatCouldClimb) {
  const std::string o = kPageOrigin;
  struct Case {
    std::string uri;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {o, ""},
      {o + "/", ""},
      {o + "/index.html", "index.html"},
      {o + "/modules/chat.js?v=2#top", "modules/chat.js"},
      {o + "/fonts/Be%20Vietnam%20Pro.woff2", "fonts/Be Vietnam Pro.woff2"},
      {o + "/img/%E1%BB%93.png", "img/\xE1\xBB\x93.png"},
      // Climbing, however it is spelled, and names that are not plain.
      {o + "/../config.json", std::nullopt},
      {o + "/%2e%2e/config.json", std::nullopt},
      {o + "/modules/%2E%2E%2F%2E%2E%2Fx", std::nullopt},
      {o + "/modules/..%5c..%5cx", std::nullopt},
      {o + "/./index.html", std::nullopt},
      {o + "/modules//chat.js", std::nullopt},
      {o + "/modules/", std::nullopt},
      {o + "/C:%5cWindows%5cwin.ini", std::nullopt},
      {o + "/a%00b", std::nullopt},
      {o + "/bad%2", std::nullopt},
      {o + "/bad%zz", std::nullopt},
      // Not our page at all.
      {"https://example.org/index.html", std::nullopt},
      {o + ".evil/index.html", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pageFileName(c.uri), c.name) << c.uri;
  EXPECT_EQ(refusedPage().status, 403);
}

// The page server: every answer is no-store and carries the script policy,
// and with a bundle laid over
// the built-in page a file the bundle lacks comes from the built-in page.
TEST(ServePage, NoStoreAndBuiltInFallback) {
  auto bundle = std::make_shared<uibundle::MemFS>(
      std::map<std::string, std::string_view, std::less<>>{{"index.html", "bundle index"}});
  auto builtin = std::make_shared<uibundle::MemFS>(std::map<std::string, std::string_view, std::less<>>{
      {"index.html", "built-in index"}, {"fonts/cinzel.woff2", "font"}});
  uibundle::Overlay overlay(bundle, builtin);
  PageFiles files = [&](std::string_view n) { return overlay.ReadFile(n); };
  struct Case {
    const char* name;
    int status;
    const char* type;
    const char* body;
  } cases[] = {{"", 200, "text/html; charset=utf-8", "bundle index"},
               {"/index.html", 200, "text/html; charset=utf-8", "bundle index"},
               {"fonts/cinzel.woff2", 200, "font/woff2", "font"},
               {"missing.js", 404, "text/plain; charset=utf-8", "not found\n"},
               {"../secret", 404, "text/plain; charset=utf-8", "not found\n"}};
  for (const auto& c : cases) {
    PageResponse r = servePage(files, c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.contentType, c.type) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{
                             {"Cache-Control", "no-store"}, {"Content-Security-Policy", kPageCSP}}))
        << c.name;
  }
}

TEST(MimeType, ByExtension) {
  EXPECT_EQ(mimeType("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mimeType("modules/chat.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mimeType("fonts/cinzel-latin-700-normal.woff2"), "font/woff2");
  EXPECT_EQ(mimeType("img/logo.svg"), "image/svg+xml");
  EXPECT_EQ(mimeType("LICENSE"), "application/octet-stream");
}

}  // namespace
}  // namespace vln::shell
