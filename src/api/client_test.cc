#include "api/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/errorf.h"
#include "config/buildinfo.h"
#include "testserver/testserver.h"

namespace vln::api {
namespace {

using namespace std::chrono_literals;
using vln::testing::Response;
using vln::testing::TestServer;

class RestClient : public ::testing::Test {
 protected:
  Client clientFor(const std::string& base, const std::string& ca = "") {
    Client c;
    c.BaseURL = [base] { return base; };
    c.Token = [this] { return token; };
    http::Options o = Client::defaultHTTPOptions();
    o.caPem = ca;
    c.HTTP = http::Client(o);
    return c;
  }
  std::string token;
  TestServer server;
};

TEST_F(RestClient, TrailingSlashesGiveTheSameUrls) {
  server.route("GET", "/api/v1/bootstrap", [](auto&) { return Response::json(200, "{}"); });
  for (std::string suffix : {"", "/", "///"}) {
    auto c = clientFor(server.url() + suffix);
    ASSERT_TRUE(c.Bootstrap(background()).has_value()) << suffix;
  }
  for (const auto& r : server.requests()) EXPECT_EQ(r.target, "/api/v1/bootstrap");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(RestClient, IdentificationHeaders) {
  server.route("POST", "/api/v1/auth/logout", [](auto&) { return Response::json(200, ""); });
  auto c = clientFor(server.url());
  ASSERT_TRUE(c.Logout(background()));  // no token, no sources
  token = "tok-1";
  c.GameManifest = [] { return int64_t{7}; };
  c.InstallID = [] { return std::string("00112233445566778899aabb"); };
  ASSERT_TRUE(c.Logout(background()));
  c.InstallID = [] { return std::string(); };
  ASSERT_TRUE(c.Logout(background()));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Client-Version"), buildinfo::Version);
    EXPECT_EQ(r.header("X-Client-Platform"), buildinfo::Platform);
    EXPECT_EQ(r.header("X-Client-Channel"), "stable");
  }
  EXPECT_FALSE(reqs[0].header("Authorization"));
  EXPECT_FALSE(reqs[0].header("X-Game-Manifest"));
  EXPECT_FALSE(reqs[0].header("X-Client-Install"));
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[1].header("X-Game-Manifest"), "7");
  EXPECT_EQ(reqs[1].header("X-Client-Install"), "00112233445566778899aabb");
  EXPECT_FALSE(reqs[2].header("X-Client-Install"));
}

TEST_F(RestClient, EveryOperationUsesItsMethodPathAndBody) {
  auto echo = [](auto&) { return Response::json(200, "{}"); };
  for (auto [m, p] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/v1/auth/login"},        {"POST", "/api/v1/auth/logout"},
           {"GET", "/api/v1/bootstrap"},          {"GET", "/api/v1/client/update"},
           {"GET", "/api/v1/game/manifest"},      {"POST", "/api/v1/channels/5/join"},
           {"POST", "/api/v1/channels/leave"},    {"GET", "/api/v1/channels/5/rooms"},
           {"POST", "/api/v1/rooms"},             {"POST", "/api/v1/rooms/9/join"},
           {"POST", "/api/v1/rooms/leave"},       {"POST", "/api/v1/rooms/9/net"},
           {"POST", "/api/v1/rooms/9/status"},    {"GET", "/api/v1/chat/global"},
           {"POST", "/api/v1/rooms/12/chat"},     {"DELETE", "/api/v1/admin/chat/33"},
           {"PUT", "/api/v1/friends/4"}}) {
    server.route(m, p, echo);
  }
  auto c = clientFor(server.url());
  Context ctx;
  ASSERT_TRUE(c.Login(ctx, {.Username = "an", .Password = "pw"}));
  ASSERT_TRUE(c.Logout(ctx));
  ASSERT_TRUE(c.Bootstrap(ctx));
  ASSERT_TRUE(c.CheckUpdate(ctx));
  ASSERT_TRUE(c.GameManifestFor(ctx, "aoe1"));
  ASSERT_TRUE(c.Join(ctx, 5, {.NebulaPublicKey = "cHVi"}));
  ASSERT_TRUE(c.Leave(ctx));
  ASSERT_TRUE(c.Rooms(ctx, 5));
  ASSERT_TRUE(c.CreateRoom(ctx, {.Name = "r", .MaxPlayers = 8}));
  ASSERT_TRUE(c.JoinRoom(ctx, 9, {.Password = "x"}));
  ASSERT_TRUE(c.LeaveRoom(ctx));
  ASSERT_TRUE(c.RoomNet(ctx, 9, {.Level = "good"}));
  ASSERT_TRUE(c.SetRoomStatus(ctx, 9, {.Status = "playing"}));
  ASSERT_TRUE(c.ChatHistory(ctx, "global", 41));
  ASSERT_TRUE(c.SendChat(ctx, "room:12", {.Text = "gg"}));
  ASSERT_TRUE(c.DeleteChat(ctx, 33));
  ASSERT_TRUE(c.Raw(ctx, "PUT", "/friends/4", Json{{"note", "x"}}));

  struct Want {
    const char* method;
    std::string target;
    const char* body;
  };
  const std::vector<Want> want = {
      {"POST", "/api/v1/auth/login", R"({"username":"an","password":"pw"})"},
      {"POST", "/api/v1/auth/logout", ""},
      {"GET", "/api/v1/bootstrap", ""},
      {"GET",
       std::string("/api/v1/client/update?version=") + buildinfo::Version + "&channel=stable&platform=" +
           buildinfo::Platform,
       ""},
      {"GET", "/api/v1/game/manifest?game=aoe1", ""},
      {"POST", "/api/v1/channels/5/join", R"({"nebula_public_key":"cHVi"})"},
      {"POST", "/api/v1/channels/leave", ""},
      {"GET", "/api/v1/channels/5/rooms", ""},
      {"POST", "/api/v1/rooms", R"({"name":"r","max_players":8})"},
      {"POST", "/api/v1/rooms/9/join", R"({"password":"x"})"},
      {"POST", "/api/v1/rooms/leave", ""},
      {"POST", "/api/v1/rooms/9/net", R"({"level":"good","ping_ms":0,"loss":0,"peers":null})"},
      {"POST", "/api/v1/rooms/9/status", R"({"status":"playing"})"},
      {"GET", "/api/v1/chat/global?after=41", ""},
      {"POST", "/api/v1/rooms/12/chat", R"({"text":"gg"})"},
      {"DELETE", "/api/v1/admin/chat/33", ""},
      {"PUT", "/api/v1/friends/4", R"({"note":"x"})"},
  };
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(reqs[i].method, want[i].method) << i;
    EXPECT_EQ(reqs[i].target, want[i].target) << i;
    EXPECT_EQ(reqs[i].body, want[i].body) << i;
  }
}

TEST_F(RestClient, SuccessBodiesDecodeOrFail) {
  server.route("POST", "/api/v1/auth/login", [](auto&) {
    return Response::json(200, R"({"token":"t","expires_at":"2026-12-16T00:00:00Z","user":{"id":4,"username":"an",)"
                               R"("display_name":"An","role":"admin","created_at":"2026-01-01T00:00:00Z"},"x":1})");
  });
  server.route("GET", "/api/v1/bootstrap", [](auto&) { return Response::json(200, ""); });
  server.route("GET", "/api/v1/channels/1/rooms", [](auto&) { return Response::json(200, R"({"channel_id":"one"})"); });
  server.route("GET", "/api/v1/channels/2/rooms", [](auto&) { return Response::json(200, "<html>"); });
  auto c = clientFor(server.url());
  auto auth = c.Login(background(), {});
  ASSERT_TRUE(auth.has_value()) << auth.error().text();
  EXPECT_EQ(auth->Token, "t");
  EXPECT_EQ(auth->User.ID, 4);
  // An empty success body: no error, zero values.
  auto boot = c.Bootstrap(background());
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(*boot, protocol::Bootstrap{});
  EXPECT_FALSE(c.Rooms(background(), 1).has_value());
  EXPECT_FALSE(c.Rooms(background(), 2).has_value());
}

TEST_F(RestClient, RefusalsBecomeApiErrors) {
  struct Case {
    int status;
    const char* body;
    const char* text;
    const char* code;
  };
  const Case cases[] = {
      {401, R"({"code":"unauthorized","message":"Phiên đăng nhập đã hết hạn"})", "Phiên đăng nhập đã hết hạn",
       "unauthorized"},
      {502, "<html><body>Bad Gateway</body></html>", "lỗi máy chủ (HTTP 502)", ""},
      {503, "", "lỗi máy chủ (HTTP 503)", ""},
      {409, R"({"code":"game_update_required","message":"","required_game_manifest":5})", "lỗi máy chủ (HTTP 409)",
       "game_update_required"},
      {302, "", "lỗi máy chủ (HTTP 302)", ""},  // a redirect without a place to go
  };
  for (const auto& k : cases) {
    server.route("GET", "/api/v1/bootstrap", [&](auto&) { return Response::json(k.status, k.body); });
    auto r = clientFor(server.url()).Bootstrap(background());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), k.text);
    const APIError* api = errors::as<APIError>(r.error());
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Status, k.status);
    EXPECT_EQ(api->Response.Code, k.code);
  }
}

TEST_F(RestClient, CutBodies) {
  // A refusal whose body breaks off still gives the status.
  server.route("GET", "/api/v1/bootstrap", [](auto&) {
    Response r = Response::json(500, R"({"code":"x","message":"very long message that is cut"})");
    r.dropAfterBytes = 10;
    return r;
  });
  auto r = clientFor(server.url()).Bootstrap(background());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "lỗi máy chủ (HTTP 500)");
  ASSERT_NE(errors::as<APIError>(r.error()), nullptr);

  // A success body over 4 MiB is cut there, so it no longer decodes.
  std::string big = R"({"motd":")" + std::string((4 << 20) - 10, 'a') + R"("})";
  ASSERT_EQ(big.size(), (4u << 20) + 1);
  server.route("GET", "/api/v1/bootstrap", [&](auto&) { return Response::json(200, big); });
  auto cut = clientFor(server.url()).Bootstrap(background());
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text().rfind("invalid JSON", 0), 0u) << cut.error().text();
  // Exactly 4 MiB still decodes.
  big.erase(10, 1);
  auto whole = clientFor(server.url()).Bootstrap(background());
  ASSERT_TRUE(whole.has_value()) << whole.error().text();
  EXPECT_EQ(whole->MOTD.size(), (4u << 20) - 11);
}

TEST_F(RestClient, TransportFailures) {
  // Refused connection.
  auto refused = clientFor("http://127.0.0.1:" + std::to_string(TestServer::unusedPort())).Bootstrap(background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text().rfind("không kết nối được máy chủ: Get \"http://127.0.0.1:", 0), 0u)
      << refused.error().text();
  EXPECT_EQ(errors::as<APIError>(refused.error()), nullptr);

  // A server that never answers, past the caller's deadline.
  server.route("GET", "/api/v1/bootstrap", [](auto&) {
    Response r;
    r.stall = true;
    return r;
  });
  auto [ctx, cancel] = with_timeout(background(), 300ms);
  CancelGuard g(cancel);
  auto late = clientFor(server.url()).Bootstrap(ctx);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(errors::is(late.error(), kDeadlineExceeded)) << late.error().text();
  EXPECT_EQ(late.error().text().rfind("không kết nối được máy chủ: ", 0), 0u);

  // Cancellation ends a waiting request at once.
  auto [cctx, ccancel] = with_cancel(background());
  std::thread t([c = ccancel] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  auto start = std::chrono::steady_clock::now();
  auto cancelled = clientFor(server.url()).Bootstrap(cctx);
  auto took = std::chrono::steady_clock::now() - start;
  t.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(errors::is(cancelled.error(), kCanceled));
  EXPECT_LT(took, 5s);

  // A base URL that is not one.
  auto bad = clientFor("http://[::1").Bootstrap(background());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text().rfind("parse \"http://[::1/api/v1/bootstrap\"", 0), 0u) << bad.error().text();
  auto scheme = clientFor("ftp://127.0.0.1").Bootstrap(background());
  ASSERT_FALSE(scheme.has_value());
  EXPECT_EQ(scheme.error().text().rfind("không kết nối được máy chủ: ", 0), 0u);
}

TEST_F(RestClient, RedirectsOnlyToHttp) {
  server.route("GET", "/api/v1/bootstrap",
               [&](auto&) { return Response::json(302, "").header("Location", server.url() + "/api/v1/moved"); });
  server.route("GET", "/api/v1/moved", [](auto&) { return Response::json(200, R"({"motd":"moved"})"); });
  server.route("GET", "/api/v1/game/manifest",
               [](auto&) { return Response::json(302, "").header("Location", "file:///etc/passwd"); });
  auto c = clientFor(server.url());
  auto moved = c.Bootstrap(background());
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_EQ(moved->MOTD, "moved");
  auto file = c.GameManifestFor(background(), "aoe1");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().text().rfind("không kết nối được máy chủ: ", 0), 0u) << file.error().text();
}

TEST(RestClientTls, VerifiesTheServerCertificate) {
  TestServer tls(TestServer::Mode::Tls);
  tls.route("GET", "/api/v1/bootstrap", [](auto&) { return Response::json(200, R"({"motd":"tls"})"); });
  Client c;
  c.BaseURL = [&] { return tls.url(); };
  http::Options o = Client::defaultHTTPOptions();
  o.caPem = tls.caPem();
  c.HTTP = http::Client(o);
  auto ok = c.Bootstrap(background());
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->MOTD, "tls");

  Client untrusting;
  untrusting.BaseURL = [&] { return tls.url(); };
  auto refused = untrusting.Bootstrap(background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text().rfind("không kết nối được máy chủ: ", 0), 0u) << refused.error().text();
  // The certificate names 127.0.0.1 and localhost, not other names.
  o.caPem = tls.caPem();
  Client wrongName;
  wrongName.BaseURL = [&] { return "https://127.0.0.2:" + std::to_string(tls.port()); };
  wrongName.HTTP = http::Client(o);
  EXPECT_FALSE(wrongName.Bootstrap(background()).has_value());
}

TEST_F(RestClient, RawGivesTheBodyAsItCame) {
  server.route("GET", "/api/v1/ui", [](auto&) { return Response::json(200, R"({"b": 1, "a": [1.50]})"); });
  server.route("POST", "/api/v1/game-messages", [](auto&) { return Response::json(200, ""); });
  auto c = clientFor(server.url());
  EXPECT_EQ(c.Raw(background(), "GET", "/ui", std::nullopt).value(), R"({"b": 1, "a": [1.50]})");
  EXPECT_EQ(c.Raw(background(), "POST", "/game-messages", Json{{"room_id", 1}}).value(), "null");
}

TEST(ChatPath, Table) {
  struct Case {
    const char* scope;
    const char* path;  // nullptr: error
    const char* err;
  };
  const Case cases[] = {
      {"global", "/chat/global", nullptr},
      {"room:12", "/rooms/12/chat", nullptr},
      {"room:-3", "/rooms/-3/chat", nullptr},
      {"room:+7", "/rooms/+7/chat", nullptr},
      {"room:abc", nullptr, "kênh chat không hợp lệ: \"room:abc\""},
      {"room:", nullptr, "kênh chat không hợp lệ: \"room:\""},
      {"room:99999999999999999999", nullptr, "kênh chat không hợp lệ: \"room:99999999999999999999\""},
      {"dm:1:2", nullptr, "kênh chat không hợp lệ: \"dm:1:2\""},
      {"Global\n", nullptr, "kênh chat không hợp lệ: \"Global\\n\""},
  };
  for (const auto& c : cases) {
    auto r = chatPath(c.scope);
    if (c.path) {
      EXPECT_EQ(r.value(), c.path);
    } else {
      ASSERT_FALSE(r.has_value()) << c.scope;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

TEST_F(RestClient, BadChatScopeSendsNothing) {
  auto c = clientFor(server.url());
  EXPECT_FALSE(c.ChatHistory(background(), "room:x", 0).has_value());
  EXPECT_FALSE(c.SendChat(background(), "lobby", {.Text = "hi"}).has_value());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RestClient, UpdateRequiredIsFoundThroughWrapping) {
  server.route("GET", "/api/v1/bootstrap", [](auto&) {
    return Response::json(426, R"({"code":"update_required","message":"Cần cập nhật","update":)"
                               R"({"latest_version":"0.2.0","min_version":"0.2.0","mandatory":true,"available":true}})");
  });
  server.route("GET", "/api/v1/channels/1/rooms",
               [](auto&) { return Response::json(426, R"({"code":"update_required","message":"x"})"); });
  auto c = clientFor(server.url());
  auto r = c.Bootstrap(background());
  ASSERT_FALSE(r.has_value());
  Error wrapped = errors::wrap(errors::errorf("login: {}", errors::wrap(r.error(), "bootstrap")), "session");
  auto up = IsUpdateRequired(wrapped);
  ASSERT_TRUE(up.has_value());
  ASSERT_TRUE(up->Update.has_value());
  EXPECT_EQ(up->Update->LatestVersion, "0.2.0");
  auto noRecord = IsUpdateRequired(c.Rooms(background(), 1).error());
  ASSERT_TRUE(noRecord.has_value());
  EXPECT_FALSE(noRecord->Update.has_value());
  EXPECT_FALSE(IsUpdateRequired(errors::New("lỗi máy chủ (HTTP 500)")).has_value());
}

}  // namespace
}  // namespace vln::api
