#include "app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/app_testing.h"
#include "app/bindings.h"
#include "base/crypto.h"
#include "base/files.h"
#include "base/log.h"
#include "testing/env.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"

namespace vln::app {
namespace {

using testing::FakeNet;
using testing::RecordingShell;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using vln::testing::Request;
using vln::testing::Response;
using vln::testing::TestServer;
using vln::testing::WsSession;
namespace fs = std::filesystem;

Json bootstrapJson(int64_t userID) {
  return Json::parse(fmt::format(R"({{
    "server_time": "2026-12-15T10:00:00Z",
    "user": {{"id": {}, "username": "an", "display_name": "An", "role": "player", "created_at": "2026-01-01T00:00:00Z"}},
    "features": {{"rooms": true}},
    "channels": [],
    "update": {{"latest_version": "0.1.1", "min_version": "0.1.0", "mandatory": false, "available": false}},
    "game_manifest": {{"game": "aoe1", "version": 3, "files": [], "launch_exe": "Empiresx.exe"}},
    "settings": {{"facebook_url": "http://facebook.example/group"}}
  }})",
                                 userID));
}

// A small community server on the in-process test server: login, bootstrap
// for known tokens, the update check, chat, and the realtime endpoint.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vln::testing::setEnv("XDG_DATA_HOME", dir.path() / "data");
    vln::testing::unsetEnv("VLN_SERVER");
    ASSERT_TRUE(log::openFile(dir.path() / "client.log").has_value());
    program = dir.path() / "bin" / "ZeraVelmora";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "old program";

    server.route("POST", "/api/v1/auth/login", [this](const Request& r) {
      auto body = Json::parse(r.body);
      std::lock_guard lock(mu);
      logins.push_back(body["username"].get<std::string>());
      if (!loginAnswer.empty()) return Response::json(200, loginAnswer == "<empty>" ? "" : loginAnswer);
      if (body["password"] != "mật khẩu") {
        return Response::json(401, R"({"code":"invalid_credentials","message":"Sai tên đăng nhập hoặc mật khẩu"})");
      }
      std::string token = "tok-" + std::to_string(++issued);
      valid.insert(token);
      return Response::json(200, fmt::format(R"({{"token":"{}","expires_at":"2027-01-01T00:00:00Z",)"
                                             R"("user":{{"id":42,"username":"an","display_name":"An","role":"player",)"
                                             R"("created_at":"2026-01-01T00:00:00Z"}}}})",
                                             token));
    });
    server.route("GET", "/api/v1/bootstrap", [this](const Request& r) {
      std::lock_guard lock(mu);
      if (!bootstrapRefusal.empty()) return Response::json(403, bootstrapRefusal);
      if (!authorized(r)) return Response::json(401, R"({"code":"unauthorized","message":"Phiên đăng nhập hết hạn"})");
      return Response::json(200, bootstrapJson(42).dump());
    });
    server.route("POST", "/api/v1/auth/logout", [](const Request&) { return Response::json(200, "{}"); });
    server.route("POST", "/api/v1/channels/leave", [](const Request&) { return Response::json(200, "{}"); });
    server.route("GET", "/api/v1/client/update", [this](const Request&) {
      std::lock_guard lock(mu);
      ++updateChecks;
      return Response::json(updateStatus, updateAnswer.dump());
    });
    server.route("GET", "/api/v1/chat/global", [](const Request& r) {
      return Response::json(200, fmt::format(R"({{"scope":"global","messages":[{{"id":{},"scope":"global","user_id":1,)"
                                             R"("name":"B","text":"chào","created_at":"2026-12-15T10:00:00Z"}}]}})",
                                             std::stoll(r.queryParam("after").value_or("0")) + 1));
    });
    server.route("POST", "/api/v1/rooms/7/chat", [](const Request& r) {
      auto body = Json::parse(r.body);
      return Response::json(200, fmt::format(R"({{"id":5,"scope":"room:7","user_id":42,"name":"An","text":{},)"
                                             R"("created_at":"2026-12-15T10:00:00Z"}})",
                                             body["text"].dump()));
    });
    server.route("DELETE", "/api/v1/admin/chat/9", [](const Request&) {
      return Response::json(403, R"({"code":"forbidden","message":"Chỉ quản trị viên được xoá tin nhắn"})");
    });
    server.route("GET", "/api/v1/friends", [](const Request&) { return Response::json(200, R"([{"id":3}])"); });
    server.route("POST", "/api/v1/reports", [](const Request& r) { return Response::json(200, r.body); });
    server.route("GET", "/client.bin", [this](const Request&) {
      Response resp = Response::text(200, newProgram);
      std::lock_guard lock(mu);
      resp.delayBeforeHeaders = downloadDelay;
      return resp;
    });
    server.websocket("/api/v1/ws", [](WsSession&) {});
    updateAnswer = Json::parse(R"({"latest_version":"0.1.1","min_version":"0.1.0","mandatory":false,"available":false})");
  }

  void TearDown() override {
    app.reset();
    log::closeFile();
    vln::testing::unsetEnv("XDG_DATA_HOME");
  }

  bool authorized(const Request& r) {
    auto h = r.header("Authorization");
    return h && h->starts_with("Bearer ") && valid.contains(h->substr(7));
  }

  // A fresh App over the settings in the temporary folder, started.
  App& start(const std::string& serverURL = "") {
    auto store = config::Store::LoadFrom(dir.path() / "settings" / "config.json");
    std::string url = serverURL.empty() ? server.url() : serverURL;
    EXPECT_TRUE(store->Update([&](config::Config& c) { c.ServerURL = url; }).has_value());
    Deps deps;
    deps.cfg = std::move(store);
    deps.clock = &clock;
    updater::System sys = updater::System::real();
    sys.reportedPath = [this]() -> Result<fs::path> { return program; };
    sys.resolvedPath = [this]() -> Result<fs::path> { return program; };
    sys.startNew = [](const fs::path&) -> vln::Status { return {}; };
    sys.exitNow = [this] { exited = true; };
    deps.updater = std::make_unique<updater::Updater>(sys);
    deps.detectGameDir = [this] { return detected; };
    deps.elevated = [] { return true; };
    deps.randomBelow = [this](int64_t n) {
      EXPECT_EQ(n, 8000);
      return drawn;
    };
    app = std::make_unique<App>(std::move(deps));
    app->startup(background(), shell);
    return *app;
  }

  std::string settingsText() { return files::readFile(dir.path() / "settings" / "config.json").value_or(""); }
  std::string logText() { return files::readFile(dir.path() / "client.log").value_or(""); }

  // Logs in with the right password and waits for the realtime connection.
  void loggedIn(bool remember = true) {
    size_t before = server.sessions();
    int checksBefore;
    {
      std::lock_guard lock(mu);
      checksBefore = updateChecks;
    }
    auto boot = app->Login("an", "mật khẩu", remember);
    ASSERT_TRUE(boot.has_value()) << boot.error().text();
    ASSERT_TRUE(server.waitForSessions(before + 1, 10s));
    ASSERT_TRUE(shell.waitFor("realtime").has_value());
    // The connection coming up asks for updates on a task of its own; let
    // that request land so tests can look at the requests that follow.
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mu);
        if (updateChecks > checksBefore) break;
      }
      std::this_thread::sleep_for(10ms);
    }
    app->tasks().wait();
  }

  protocol::RoomLaunch room(int64_t id) {
    protocol::RoomLaunch r;
    r.Mode = "join";
    r.Room.ID = id;
    return r;
  }

  protocol::UpdateInfo offer(const std::string& version, bool withFile = true) {
    protocol::UpdateInfo u;
    u.LatestVersion = version;
    u.Available = true;
    if (withFile) {
      u.URL = server.url() + "/client.bin";
      u.SHA256 = crypto::sha256Hex(newProgram);
    }
    return u;
  }

  vln::testing::TempDir dir;
  TestServer server;
  ManualClock clock;
  RecordingShell shell;
  std::unique_ptr<App> app;
  fs::path program;
  std::string newProgram = "new program";
  std::string detected;
  int64_t drawn = 0;
  std::atomic<bool> exited{false};

  std::mutex mu;
  std::set<std::string> valid;
  std::vector<std::string> logins;
  int issued = 0;
  std::string bootstrapRefusal;
  std::string loginAnswer;  // a 200 answer in place of the normal one
  Json updateAnswer;
  int updateStatus = 200;
  int updateChecks = 0;
  Duration downloadDelay{};
};

// ---- Session ------------------------------------------------------------------

TEST_F(AppTest, LoginRemembersTheTokenOnlyWhenAsked) {
  start();
  EXPECT_EQ(app->MyUserID(), 0);
  loggedIn(true);
  EXPECT_EQ(app->MyUserID(), 42);
  EXPECT_EQ(app->currentToken(), "tok-1");
  EXPECT_EQ(app->cfg().Token(), "tok-1");
  EXPECT_THAT(settingsText(), HasSubstr("\"token_enc\""));
  EXPECT_THAT(settingsText(), HasSubstr("\"username\": \"an\""));
  EXPECT_THAT(settingsText(), ::testing::Not(HasSubstr("tok-1"))) << "the token is stored protected only";
  EXPECT_EQ(shell.waitFor("realtime")->payload, Json(true));
  // A connection that comes up asks for updates and UI bundles published
  // while the client was offline.
  app->tasks().wait();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(updateChecks, 1);
  }
  EXPECT_EQ(app->uiSyncRequests(), 2) << "startup's pass and the connection's";

  // Logging in again without "remember" clears what was stored before.
  auto again = app->Login("  an\t", "mật khẩu", false);
  ASSERT_TRUE(again.has_value());
  EXPECT_THAT(settingsText(), ::testing::Not(HasSubstr("token_enc")));
  EXPECT_EQ(app->currentToken(), "tok-2");
  std::lock_guard lock(mu);
  EXPECT_EQ(logins, (std::vector<std::string>{"an", "an"})) << "the user name is sent trimmed";
}

// A 2xx answer that carries no token is not a login: the saved session
// stays as it was and the player reads why.
TEST_F(AppTest, LoginAnswerWithoutATokenIsAFailure) {
  start();
  loggedIn(true);
  for (const char* answer : {"<empty>", "{}", R"({"token":"","user":{"id":42,"username":"an"}})"}) {
    SCOPED_TRACE(answer);
    {
      std::lock_guard lock(mu);
      loginAnswer = answer;
    }
    auto boot = app->Login("an", "mật khẩu", true);
    ASSERT_FALSE(boot.has_value());
    EXPECT_EQ(boot.error().text(), "máy chủ trả lời không đúng, chưa đăng nhập được; vui lòng thử lại sau");
    EXPECT_EQ(app->currentToken(), "tok-1");
    EXPECT_EQ(app->cfg().Token(), "tok-1") << "the saved token is never replaced by an empty one";
  }
}

TEST_F(AppTest, RefusedLoginChangesNothing) {
  start();
  auto boot = app->Login("an", "sai", true);
  ASSERT_FALSE(boot.has_value());
  EXPECT_EQ(boot.error().text(), "Sai tên đăng nhập hoặc mật khẩu");
  EXPECT_EQ(app->currentToken(), "");
  EXPECT_THAT(settingsText(), ::testing::Not(HasSubstr("username")));
  EXPECT_FALSE(app->realtimeRunning());
}

TEST_F(AppTest, ResumeSessionRefusedClearsButServerDownKeepsTheToken) {
  start();
  auto none = app->ResumeSession();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "no saved session");

  loggedIn(true);
  app.reset();

  // A restart with the remembered token.
  start();
  auto resumed = app->ResumeSession();
  ASSERT_TRUE(resumed.has_value()) << resumed.error().text();
  EXPECT_EQ(resumed->User.ID, 42);
  app.reset();

  // The server is unreachable: the token stays in memory and on disk.
  start("http://127.0.0.1:" + std::to_string(TestServer::unusedPort()));
  auto down = app->ResumeSession();
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(app->currentToken(), "tok-1");
  EXPECT_EQ(app->cfg().Token(), "tok-1");
  EXPECT_FALSE(app->realtimeRunning());
  app.reset();

  // The server says the session is over ("unauthorized", then "banned").
  for (const char* refusal : {"", R"({"code":"banned","message":"Tài khoản bị khoá"})"}) {
    {
      std::lock_guard lock(mu);
      bootstrapRefusal = refusal;
      valid.clear();
    }
    start();
    ASSERT_TRUE(app->cfg().SetToken("tok-1").has_value());
    auto refused = app->ResumeSession();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(app->currentToken(), "");
    EXPECT_EQ(app->cfg().Token(), "");
    EXPECT_EQ(app->MyUserID(), 0);
    app.reset();
  }
}

// A start while the server cannot take the saved session: the session is
// tried again in the background with growing pauses until the server takes
// it (the realtime connection then tells the page), and a session the
// server has ended meanwhile ends here too.
TEST_F(AppTest, SavedSessionIsRetriedInTheBackground) {
  start();
  loggedIn(true);
  app.reset();
  {
    std::lock_guard lock(mu);
    bootstrapRefusal = R"({"code":"unavailable","message":"Máy chủ đang bảo trì"})";
  }
  start();
  auto down = app->ResumeSession();
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().text(), "Máy chủ đang bảo trì");
  EXPECT_EQ(app->currentToken(), "tok-1");
  // A second resume (a reloaded page) joins the waiting retry.
  EXPECT_FALSE(app->ResumeSession().has_value());
  EXPECT_EQ(clock.timers(), 1u);

  clock.advance(1s);
  app->tasks().wait();
  EXPECT_FALSE(app->bootstrap().has_value());
  EXPECT_THAT(logText(), HasSubstr("session: the server did not take the saved session; trying again in 2 s"));
  EXPECT_FALSE(app->realtimeRunning());

  {
    std::lock_guard lock(mu);
    bootstrapRefusal.clear();
  }
  clock.advance(1s);
  app->tasks().wait();
  EXPECT_FALSE(app->bootstrap().has_value()) << "the pause has grown to 2 seconds";
  clock.advance(1s);
  app->tasks().wait();
  ASSERT_TRUE(app->bootstrap().has_value());
  EXPECT_EQ(app->MyUserID(), 42);
  EXPECT_TRUE(app->realtimeRunning()) << "its connection tells the page";
  EXPECT_THAT(logText(), HasSubstr("session: the saved session is back"));
  EXPECT_THAT(logText(), HasSubstr("realtime: connected"));
  clock.advance(60s);
  app->tasks().wait();
  EXPECT_EQ(clock.timers(), 0u) << "nothing more is tried once the session is back";
  app.reset();

  // The server is back but has ended the session: it ends here as a kick does.
  {
    std::lock_guard lock(mu);
    bootstrapRefusal = R"({"code":"unavailable","message":"Máy chủ đang bảo trì"})";
  }
  start();
  ASSERT_FALSE(app->ResumeSession().has_value());
  {
    std::lock_guard lock(mu);
    bootstrapRefusal.clear();
    valid.clear();
  }
  clock.advance(1s);
  app->tasks().wait();
  EXPECT_TRUE(shell.waitFor("kicked").has_value());
  EXPECT_EQ(app->currentToken(), "");
  EXPECT_EQ(app->cfg().Token(), "");
  EXPECT_FALSE(app->realtimeRunning());
  app.reset();

  // A login while the retry waits settles it: the retry does nothing more.
  {
    std::lock_guard lock(mu);
    bootstrapRefusal = R"({"code":"unavailable","message":"Máy chủ đang bảo trì"})";
  }
  start();
  size_t kicks = shell.count("kicked");
  ASSERT_TRUE(app->cfg().SetToken("tok-old").has_value());
  ASSERT_FALSE(app->ResumeSession().has_value());
  {
    std::lock_guard lock(mu);
    bootstrapRefusal.clear();
  }
  loggedIn(true);
  std::string token = app->currentToken();
  clock.advance(1s);
  app->tasks().wait();
  EXPECT_EQ(app->currentToken(), token);
  EXPECT_EQ(shell.count("kicked"), kicks);
}

// The log keeps what the page only summarises: every failed page call
// with its method and error (never its arguments), and each change of the
// realtime connection.
TEST_F(AppTest, FailedPageCallsAndConnectionChangesAreLogged) {
  start();
  Bindings b(*app);
  // Replies come on the caller's thread ("Nope") and on call tasks.
  std::mutex repliesMu;
  std::vector<Result<Json>> replies;
  auto keep = [&](Result<Json> r) {
    std::lock_guard lock(repliesMu);
    replies.push_back(std::move(r));
  };
  b.call("ResumeSession", Json::array(), keep);
  b.call("Nope", Json::array(), keep);
  b.call("Login", Json::array({"an", "bí mật sai", true}), keep);
  app->tasks().wait();
  {
    std::lock_guard lock(repliesMu);
    ASSERT_EQ(replies.size(), 3u);
  }
  std::string text = logText();
  EXPECT_THAT(text, HasSubstr("page call ResumeSession: no saved session"));
  EXPECT_THAT(text, HasSubstr("page call Nope: unknown method Nope"));
  EXPECT_THAT(text, HasSubstr("page call Login: Sai tên đăng nhập hoặc mật khẩu"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("bí mật sai")));

  loggedIn(true);
  b.call("MyUserID", Json::array(), keep);
  app->tasks().wait();
  text = logText();
  EXPECT_THAT(text, ::testing::Not(HasSubstr("page call MyUserID"))) << "answered calls are not logged";
  EXPECT_THAT(text, HasSubstr(" realtime: connected\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("realtime: connection lost")));
}

TEST_F(AppTest, InitReportsStartFactsAndSessionAfterReload) {
  const std::string gameDir = (dir.path() / "games" / "aoe").string();
  fs::create_directories(gameDir);
  std::ofstream(gameDir + "/Empiresx.exe") << "game";
  detected = gameDir;
  updateAnswer = Json::parse(R"({"latest_version":"0.2.0","min_version":"0.1.0","mandatory":false,"available":true})");
  start();
  InitInfo info = app->Init();
  EXPECT_EQ(info.Version, "0.1.1");
  EXPECT_EQ(info.Server, server.url());
  EXPECT_EQ(info.GameDir, gameDir);
  EXPECT_TRUE(info.GameDirOK);
  EXPECT_TRUE(info.Elevated);
  EXPECT_EQ(app->cfg().Get().GameDir, gameDir) << "a detected folder is stored";
  ASSERT_TRUE(info.Update.has_value());
  EXPECT_EQ(info.Update->LatestVersion, "0.2.0");
  EXPECT_EQ(shell.count("update:available"), 1u) << "the offer is made before Init returns";
  Json j = toJson(info);
  EXPECT_FALSE(j.contains("session"));
  EXPECT_FALSE(j.contains("game_dir_err"));
  EXPECT_FALSE(j.contains("staged"));
  EXPECT_EQ(j["has_token"], false);

  loggedIn(true);
  protocol::JoinChannelResponse joined;
  joined.Channel.ID = 3;
  FakeNet net;
  app->setJoined(joined, &net);
  Json reloaded = toJson(app->Init());
  EXPECT_EQ(reloaded["has_token"], true);
  EXPECT_EQ(reloaded["session"]["joined"]["channel"]["id"], 3);

  ASSERT_TRUE(app->Logout().has_value());
  EXPECT_FALSE(toJson(app->Init()).contains("session"));
}

TEST_F(AppTest, InitWithoutFolderOrServerStillAnswers) {
  start("http://127.0.0.1:" + std::to_string(TestServer::unusedPort()));
  Json j = toJson(app->Init());
  EXPECT_EQ(j["game_dir"], "");
  EXPECT_EQ(j["game_dir_ok"], false);
  EXPECT_EQ(j["game_dir_err"], "chưa chọn thư mục game");
  EXPECT_THAT(j["update_err"].get<std::string>(), HasSubstr("127.0.0.1")) << j.dump();
  EXPECT_FALSE(j.contains("update"));
}

TEST_F(AppTest, LogoutWithTheServerDownEndsTheSessionLocally) {
  start();
  loggedIn(true);
  FakeNet net;
  protocol::JoinChannelResponse joined;
  joined.Channel.ID = 3;
  app->setJoined(joined, &net);
  app->setRoom(room(7));
  server.stop();
  ASSERT_TRUE(app->Logout().has_value());
  EXPECT_EQ(net.disconnects.load(), 1);
  EXPECT_FALSE(app->joined().has_value());
  EXPECT_FALSE(app->currentRoom().has_value());
  EXPECT_EQ(app->currentToken(), "");
  EXPECT_EQ(app->cfg().Token(), "");
  EXPECT_EQ(app->MyUserID(), 0);
  EXPECT_FALSE(app->realtimeRunning());
}

TEST_F(AppTest, CallAllowsOnlyPageEndpoints) {
  start();
  loggedIn();
  struct Case {
    std::string method, path;
    Json body;
    std::string error;  // "" = success
  } cases[] = {
      {"get", "/friends", nullptr, ""},
      {"POST", "/reports", Json::parse(R"({"user_id":3,"reason":"spam"})"), ""},
      {"PUT", "/friends", nullptr, "phương thức không hợp lệ"},
      {"patch", "/friends", nullptr, "phương thức không hợp lệ"},
      {"GET", "/users/../admin", nullptr, "đường dẫn không được phép: /users/../admin"},
      {"DELETE", "/admin/chat/1", nullptr, "đường dẫn không được phép: /admin/chat/1"},
      {"GET", "/bootstrap", nullptr, "đường dẫn không được phép: /bootstrap"},
  };
  // Paths are judged as the server will see them: decoded, by whole
  // segments.
  for (const char* path : {"/uiX", "/ui.js", "/friendsX", "/ads/seenX", "/users/", "/users", "/users/%2e%2e/admin",
                           "/users/%2E%2e/admin", "/users/3%2f..%2fadmin", "/users/3%2Fx", "/users/3%5cadmin",
                           "/users\\3", "/friends/./x", "/friends//x", "/chat/dm", "/matches/", "/users/%zz",
                           "/users/3%", "/users/3#x", "friends", "/users/3 x"}) {
    SCOPED_TRACE(path);
    size_t before = server.requests().size();
    auto r = app->Call("GET", path, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), std::string("đường dẫn không được phép: ") + path);
    EXPECT_EQ(server.requests().size(), before);
  }
  for (const char* path : {"/ui", "/ui?v=2", "/users/3", "/users/3/profile", "/chat/dm/5?after=0", "/friends/",
                           "/leaderboard?limit=10", "/matches/9/confirm", "/ads/seen", "/users/An%20B"}) {
    SCOPED_TRACE(path);
    size_t before = server.requests().size();
    (void)app->Call("GET", path, nullptr);
    EXPECT_EQ(server.requests().size(), before + 1) << "allowed paths are sent";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    size_t before = server.requests().size();
    auto r = app->Call(c.method, c.path, c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      auto req = server.requests().back();
      EXPECT_EQ(req.method, c.method == "get" ? "GET" : c.method);
      if (c.body.is_null()) {
        EXPECT_EQ(*r, Json::parse(R"([{"id":3}])"));
        EXPECT_EQ(req.body, "");
      } else {
        EXPECT_EQ(Json::parse(req.body), c.body);
        EXPECT_EQ(*r, c.body);
      }
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_EQ(server.requests().size(), before) << "refused before any request";
    }
  }
}

// An allowed path whose answer redirects elsewhere is not followed: the
// page's request (with the session token) stays where the list allows.
TEST_F(AppTest, CallDoesNotFollowRedirects) {
  std::atomic<int> adminHits{0};
  server.route("GET", "/api/v1/leaderboard", [this](const Request&) {
    Response r;
    r.status = 302;
    r.headers.push_back({"Location", server.url() + "/api/v1/admin/users"});
    return r;
  });
  server.route("GET", "/api/v1/admin/users", [&](const Request&) {
    ++adminHits;
    return Response::json(200, "[]");
  });
  start();
  loggedIn();
  auto r = app->Call("GET", "/leaderboard", nullptr);
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(adminHits.load(), 0);
}

// Only web addresses reach the desktop's opener; anything else would open
// a local file or start a program of the system's choosing.
TEST_F(AppTest, OpenURLHandsOnlyWebAddressesToTheSystem) {
  start();
  for (const char* url : {"file:///etc/passwd", "FILE:///C:/Windows/System32/calc.exe", "javascript:alert(1)",
                          "\\\\evil\\share\\run.exe", "//evil.example/x", "/relative/path", "relative.html",
                          "ms-settings:privacy", "steam://run/1", "http://", "https:///path", "http:\\\\evil\\x",
                          "https://ok.example/\nx", ""}) {
    app->OpenURL(url);
  }
  EXPECT_TRUE(shell.urls().empty()) << ::testing::PrintToString(shell.urls());
  EXPECT_THAT(logText(), HasSubstr("open url: refused \"file:///etc/passwd\""));
  app->OpenURL("https://example.org/a?b=1");
  app->OpenURL("HTTP://example.org/");
  EXPECT_EQ(shell.urls(), (std::vector<std::string>{"https://example.org/a?b=1", "HTTP://example.org/"}));
}

// The hub password of a joined channel is for the code that connects:
// nothing the page receives (start-up facts, bound results, events) holds it.
TEST_F(AppTest, ChannelPasswordNeverReachesThePage) {
  start();
  loggedIn(true);
  protocol::JoinChannelResponse joined;
  joined.Channel.ID = 3;
  joined.VPN.Provider = "softether";
  joined.VPN.Username = "an";
  joined.VPN.Password = "hub-secret-7f3c";
  FakeNet net;
  app->setJoined(joined, &net);
  Bindings b(*app);
  std::string seen = toJson(app->Init()).dump();
  auto bound = b.invoke("Init", Json::array());
  ASSERT_TRUE(bound.has_value());
  seen += bound->dump();
  EXPECT_EQ((*bound)["session"]["joined"]["vpn"]["username"], "an") << "the rest of the credential is there";
  for (const auto& e : shell.events()) seen += e.name + e.payload.dump();
  EXPECT_THAT(seen, ::testing::Not(HasSubstr("hub-secret-7f3c")));
  EXPECT_EQ(app->joined()->VPN.Password, "hub-secret-7f3c") << "the connecting code keeps it";
}

TEST_F(AppTest, OpenersBuildServerAddresses) {
  start(server.url() + "//");
  app->OpenAd(5, -1);
  app->OpenAd(5, 2);
  app->OpenWebsite();
  ASSERT_TRUE(app->OpenCommunity("support").has_value());
  app->OpenURL("https://example.org/x?y=1");
  auto fb = app->OpenCommunity("facebook");
  ASSERT_FALSE(fb.has_value());
  EXPECT_EQ(fb.error().text(), "chưa có link nhóm Facebook") << "no bootstrap yet";
  // The demo bootstrap names an http:// address, which is refused too.
  ASSERT_TRUE(app->Login("an", "mật khẩu", false).has_value());
  EXPECT_EQ(app->OpenCommunity("facebook").error().text(), "chưa có link nhóm Facebook");
  EXPECT_EQ(app->OpenCommunity("discord").error().text(), "unknown page");
  std::string base = server.url();
  EXPECT_EQ(shell.urls(), (std::vector<std::string>{base + "/r/5", base + "/r/5?i=2", base + "/", base + "/#support",
                                                    "https://example.org/x?y=1"}));
}

// ---- Chat ---------------------------------------------------------------------

TEST_F(AppTest, ChatScopesFollowTheCurrentRoom) {
  start();
  loggedIn();
  auto outside = app->ChatHistory("room", 0);
  ASSERT_TRUE(outside.has_value());
  EXPECT_TRUE(outside->Messages.empty());
  EXPECT_EQ(outside->Scope, "");
  for (const char* key : {"room", "lobby"}) {
    auto sent = app->SendChat(key, "xin chào");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().text(), "bạn chưa ở trong phòng nào");
  }

  auto global = app->ChatHistory("global", 0);
  ASSERT_TRUE(global.has_value());
  EXPECT_EQ(global->Messages.at(0).ID, 1);
  EXPECT_EQ(app->ChatHistory("global", 41)->Messages.at(0).ID, 42);
  EXPECT_EQ(server.requests().back().target, "/api/v1/chat/global?after=41");

  app->setRoom(room(7));
  auto sent = app->SendChat("room", "<b>gg</b>");
  ASSERT_TRUE(sent.has_value()) << sent.error().text();
  EXPECT_EQ(sent->Scope, "room:7");
  EXPECT_EQ(sent->Text, "<b>gg</b>");

  app->setRoom(std::nullopt);
  EXPECT_FALSE(app->SendChat("room", "gg").has_value());

  auto del = app->DeleteChat(9);
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error().text(), "Chỉ quản trị viên được xoá tin nhắn");
  EXPECT_EQ(server.requests().back().method, "DELETE");
}

// ---- Server events ------------------------------------------------------------

// Every row of the dispatch table, through onServerMessage as the realtime
// client calls it.
TEST_F(AppTest, DispatchTable) {
  start();
  loggedIn();
  app->setRoom(room(7));
  struct Case {
    const char* message;
    const char* event;    // nullptr: no event
    const char* payload;  // nullptr: the message's data
  } cases[] = {
      {R"({"type":"chat","data":{"id":1,"scope":"global","user_id":2,"name":"B","text":"hi","created_at":"2026-12-15T10:00:00Z"}})",
       "chat", nullptr},
      {R"({"type":"chat","data":{"id":"one"}})", nullptr, nullptr},
      {R"({"type":"chat_deleted","data":{"scope":"global","id":1}})", "chat:deleted", nullptr},
      {R"({"type":"notice","data":{"level":"warn","message":"bảo trì"}})", "notice", nullptr},
      {R"({"type":"notice","data":[1]})", nullptr, nullptr},
      {R"({"type":"room_closed","data":{"room_id":8,"reason":"host_left"}})", "room:closed", nullptr},
      {R"({"type":"features","data":{"rooms":false,"chat":true}})", "features", R"({"chat":true,"rooms":false})"},
      {R"({"type":"features","data":{"rooms":"yes"}})", nullptr, nullptr},
      {R"({"type":"game_update","data":{"game":"aoe1","version":9,"files":[],"launch_exe":"Empiresx.exe"}})",
       "game:update", R"({"game":"aoe1","version":9,"files":null,"launch_exe":"Empiresx.exe"})"},
      {R"({"type":"game_update","data":{"game":"aoe2","version":11,"files":[],"launch_exe":"age2.exe"}})",
       "game:update", R"({"game":"aoe2","version":11,"files":null,"launch_exe":"age2.exe"})"},
      {R"({"type":"match","data":{"id":5,"state":"<i>x</i>"}})", "ws:match", nullptr},
      {R"({"type":"channels"})", "ws:channels", "null"},
      {R"({"type":"force_update","data":{"latest_version":"0.3.0","min_version":"0.3.0","mandatory":true,"available":true}})",
       "update:required", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    shell.clear();
    auto msg = protocol::decode<protocol::WSMessage>(c.message);
    ASSERT_TRUE(msg.has_value());
    app->onServerMessage(*msg);
    auto events = shell.events();
    if (!c.event) {
      EXPECT_TRUE(events.empty()) << events.front().name;
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, c.event);
    EXPECT_EQ(events[0].payload, c.payload ? Json::parse(c.payload) : *msg->Data);
  }
  auto boot = app->bootstrap();
  EXPECT_EQ(boot->Features, (std::map<std::string, bool>{{"chat", true}, {"rooms", false}}));
  EXPECT_EQ(boot->GameManifest->Version, 9) << "only the manifest of aoe1 replaces the bootstrap's";
  EXPECT_EQ(app->currentRoom()->Room.ID, 7) << "another room's closing leaves ours";

  // The room's members come from the rooms update; our room closing clears it.
  app->onServerMessage(*protocol::decode<protocol::WSMessage>(
      R"({"type":"rooms","data":{"channel_id":3,"rooms":[{"id":6,"members":[{"user_id":1}]},{"id":7,"members":[{"user_id":42,"name":"An"},{"user_id":2,"name":"B"}]}]}})"));
  ASSERT_EQ(app->roomMembers().size(), 2u);
  EXPECT_EQ(app->roomMembers()[1].Name, "B");
  EXPECT_EQ(shell.events().back().name, "rooms");
  app->onServerMessage(*protocol::decode<protocol::WSMessage>(R"({"type":"room_closed","data":{"room_id":7}})"));
  EXPECT_FALSE(app->currentRoom().has_value());
}

TEST_F(AppTest, FeaturesAndManifestWithoutBootstrapOnlyReachThePage) {
  start();
  app->onServerMessage(*protocol::decode<protocol::WSMessage>(R"({"type":"features","data":{"rooms":true}})"));
  app->onServerMessage(*protocol::decode<protocol::WSMessage>(
      R"({"type":"game_update","data":{"game":"aoe1","version":9,"files":[],"launch_exe":"x.exe"}})"));
  EXPECT_EQ(shell.names(), (std::vector<std::string>{"features", "game:update"}));
  EXPECT_FALSE(app->bootstrap().has_value());
}

TEST_F(AppTest, UiChangedSyncsOnceWithinEightSeconds) {
  start();
  app->tasks().wait();  // the pass that startup began
  int64_t before = app->uiSyncRequests();
  for (int64_t d : {0, 7999}) {
    drawn = d;
    shell.clear();
    app->onServerMessage(*protocol::decode<protocol::WSMessage>(R"({"type":"ui_changed","data":{"version":"0.1.7"}})"));
    ASSERT_EQ(shell.events().size(), 1u);
    EXPECT_EQ(shell.events()[0].name, "ws:ui_changed");
    EXPECT_EQ(shell.events()[0].payload, Json::parse(R"({"version":"0.1.7"})"));
    EXPECT_EQ(clock.timers(), 1u);
    if (d > 0) {
      clock.advance(std::chrono::milliseconds(d - 1));
      app->tasks().wait();
      EXPECT_EQ(app->uiSyncRequests(), before) << "not before its time";
    }
    clock.advance(std::chrono::milliseconds(d > 0 ? 1 : 0));
    app->tasks().wait();
    EXPECT_EQ(app->uiSyncRequests(), ++before);
    EXPECT_EQ(clock.timers(), 0u);
  }
}

TEST_F(AppTest, UpdateCheckMessageAsksTheServerAgain) {
  start();
  updateAnswer = Json::parse(R"({"latest_version":"0.2.0","min_version":"0.1.0","mandatory":false,"available":true})");
  app->onServerMessage(*protocol::decode<protocol::WSMessage>(R"({"type":"update_check"})"));
  auto ev = shell.waitFor("update:available");
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->payload["latest_version"], "0.2.0");
}

// "kick" over the real connection: the channel is left on the server, the
// network goes down, the stored token is cleared, then "kicked" reaches the
// page; the connection ends.
TEST_F(AppTest, KickEndsTheSession) {
  for (const char* data : {R"({"level":"error","message":"Bạn đã bị mời ra"})", "42"}) {
    SCOPED_TRACE(data);
    start();
    shell.clear();
    loggedIn(true);
    size_t sessionIndex = server.sessions() - 1;
    FakeNet net;
    protocol::JoinChannelResponse joined;
    joined.Channel.ID = 3;
    app->setJoined(joined, &net);
    app->setRoom(room(7));
    size_t leavesBefore = 0;
    for (const auto& r : server.requests()) leavesBefore += r.path == "/api/v1/channels/leave";

    server.session(sessionIndex)->send(fmt::format(R"({{"type":"kick","data":{}}})", data));
    auto kicked = shell.waitFor("kicked");
    ASSERT_TRUE(kicked.has_value());
    Json want = std::string(data) == "42" ? Json::parse(R"({"level":"","message":""})") : Json::parse(data);
    EXPECT_EQ(kicked->payload, want);
    EXPECT_EQ(net.disconnects.load(), 1);
    size_t leaves = 0;
    for (const auto& r : server.requests()) leaves += r.path == "/api/v1/channels/leave";
    EXPECT_EQ(leaves, leavesBefore + 1);
    EXPECT_EQ(app->cfg().Token(), "");
    EXPECT_EQ(app->currentToken(), "");
    EXPECT_FALSE(app->realtimeRunning());
    EXPECT_FALSE(app->currentRoom().has_value());
    app->tasks().wait();  // the stopped client has ended
    auto s = server.session(sessionIndex);
    for (int i = 0; i < 500 && !s->closed(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(s->closed());
    app.reset();
  }
}

TEST_F(AppTest, OneRealtimeConnectionHowEverOftenItIsStarted) {
  start();
  loggedIn();
  ASSERT_TRUE(app->Refresh().has_value());
  for (int i = 0; i < 5; ++i) app->startRealtime();
  // A message over the first connection proves it is the one in use.
  server.session(0)->send(R"({"type":"probe","data":1})");
  ASSERT_TRUE(shell.waitFor("ws:probe").has_value());
  EXPECT_EQ(server.sessions(), 1u);
  EXPECT_TRUE(app->realtimeRunning());
  // A lost connection reaches the page as "realtime" false.
  server.session(0)->drop();
  auto down = shell.waitFor("realtime", 2);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->payload, Json(false));
}

TEST_F(AppTest, EventsWaitForStartup) {
  Deps deps;
  deps.cfg = config::Store::LoadFrom(dir.path() / "settings" / "config.json");
  App early(std::move(deps));
  early.emit("progress", "trước khi mở cửa sổ");
  early.OpenWebsite();
  EXPECT_TRUE(shell.events().empty());
  early.startup(background(), shell);
  early.progress("Đang xin vào kênh…");
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].payload, "Đang xin vào kênh…");
  EXPECT_THAT(logText(), HasSubstr("Đang xin vào kênh…"));
}

// ---- wrap and the busy lock ---------------------------------------------------

TEST_F(AppTest, UpdateRequiredRefusalsRaiseThePromptOnlyWithARecord) {
  start();
  server.route("GET", "/api/v1/leaderboard", [](const Request&) {
    return Response::json(426, R"({"code":"update_required","message":"Vui lòng cập nhật",)"
                               R"("update":{"latest_version":"0.2.0","min_version":"0.2.0","mandatory":true,"available":true}})");
  });
  server.route("GET", "/api/v1/leaderboard/bare", [](const Request&) {
    return Response::json(426, R"({"code":"update_required","message":"Vui lòng cập nhật"})");
  });
  auto bare = app->Call("GET", "/leaderboard/bare", nullptr);
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().text(), "Vui lòng cập nhật");
  EXPECT_EQ(shell.count("update:required"), 0u);
  auto with = app->Call("GET", "/leaderboard", nullptr);
  ASSERT_FALSE(with.has_value());
  EXPECT_EQ(with.error().text(), "Vui lòng cập nhật");
  auto ev = shell.waitFor("update:required");
  ASSERT_TRUE(ev.has_value());
  EXPECT_EQ(ev->payload["latest_version"], "0.2.0");
}

TEST_F(AppTest, BusyLockLetsOneJoinRun) {
  start();
  ASSERT_TRUE(app->lockBusy().has_value());
  auto second = app->lockBusy();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "đang xử lý, vui lòng đợi");
  app->unlockBusy();
  EXPECT_TRUE(app->lockBusy().has_value());
}

// ---- Update flow --------------------------------------------------------------

TEST_F(AppTest, MandatoryUpdateDuringAGameIsHeldUntilItEnds) {
  start();
  app->setGameRunning(true);
  auto info = offer("0.3.0");
  info.Mandatory = true;
  app->offerUpdate(info);
  EXPECT_EQ(shell.count("update:required"), 0u);
  app->setGameRunning(false);
  auto held = app->takeHeldUpdate();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->LatestVersion, "0.3.0");
  EXPECT_FALSE(app->takeHeldUpdate().has_value()) << "taken once";

  app->requireUpdate(info);
  EXPECT_EQ(shell.count("update:required"), 1u);
  EXPECT_FALSE(app->takeHeldUpdate().has_value());
}

TEST_F(AppTest, OffersDropStageOrShow) {
  start();
  std::ofstream(program.string() + ".pending") << "staged";
  std::ofstream(program.string() + ".pending.ver") << "0.1.5";

  // Not available while 0.1.5 is staged: dropped, nothing shown.
  protocol::UpdateInfo none;
  none.LatestVersion = "0.1.1";
  app->offerUpdate(none);
  EXPECT_EQ(app->updater().Staged(), "");
  EXPECT_THAT(logText(), HasSubstr("staged update 0.1.5 no longer offered (now 0.1.1), dropped"));
  EXPECT_TRUE(shell.events().empty());

  // A silent offer is staged in the background and reported.
  auto silent = offer("0.2.0");
  silent.Policy = "silent";
  app->offerUpdate(silent);
  auto staged = shell.waitFor("update:staged");
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(staged->payload, "0.2.0");
  EXPECT_EQ(app->updater().Staged(), "0.2.0");
  EXPECT_THAT(logText(), HasSubstr("silent update 0.2.0 staged"));

  // The same silent offer again does nothing at all.
  size_t requests = server.requests().size();
  app->offerUpdate(silent);
  app->tasks().wait();
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_EQ(shell.count("update:staged"), 1u);

  // A normal offer is shown.
  app->offerUpdate(offer("0.2.1"));
  EXPECT_EQ(shell.count("update:available"), 1u);
  EXPECT_EQ(app->updater().Staged(), "") << "the offer names another version than the staged one";
}

TEST_F(AppTest, StagedStillOfferedAsksTheServer) {
  start();
  updateAnswer = Json::parse(R"({"latest_version":"0.2.0","min_version":"0.1.0","mandatory":false,"available":true})");
  EXPECT_EQ(app->stagedStillOffered("0.2.0").value(), true);
  EXPECT_EQ(app->stagedStillOffered("0.1.9").value(), false);
  updateAnswer["available"] = false;
  EXPECT_EQ(app->stagedStillOffered("0.2.0").value(), false);
  app.reset();
  start("http://127.0.0.1:" + std::to_string(TestServer::unusedPort()));
  EXPECT_FALSE(app->stagedStillOffered("0.2.0").has_value());
}

TEST_F(AppTest, ApplyUpdateLeavesTheChannelThenExchanges) {
  start();
  loggedIn();
  FakeNet net;
  protocol::JoinChannelResponse joined;
  joined.Channel.ID = 3;

  // No pending offer, and the server's answer names no file.
  app->setJoined(joined, &net);
  updateAnswer = Json::parse(R"({"latest_version":"0.2.0","min_version":"0.1.0","mandatory":true,"available":true})");
  auto st = app->ApplyUpdate();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "máy chủ chưa cung cấp bản cập nhật, vui lòng tải từ trang chủ");
  EXPECT_EQ(net.disconnects.load(), 1);
  EXPECT_FALSE(app->joined().has_value());

  // A pending offer: downloaded with progress, exchanged, restarted.
  app->setJoined(joined, &net);
  app->offerUpdate(offer("0.2.0"));
  ASSERT_TRUE(app->ApplyUpdate().has_value());
  EXPECT_TRUE(exited.load());
  EXPECT_EQ(net.disconnects.load(), 2);
  EXPECT_EQ(files::readFile(program).value(), newProgram);
  auto progress = shell.waitFor("update:progress");
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(shell.events().back().payload,
            Json::parse(fmt::format(R"({{"done":{0},"total":{0}}})", newProgram.size())));
}

TEST_F(AppTest, SecondApplyUpdateFailsAtOnceWhileOneRuns) {
  start();
  downloadDelay = 300ms;
  app->offerUpdate(offer("0.2.0"));
  std::thread first([&] { EXPECT_TRUE(app->ApplyUpdate().has_value()); });
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  auto second = app->ApplyUpdate();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "đang tải bản cập nhật");
  first.join();
  EXPECT_TRUE(exited.load());
  EXPECT_EQ(files::readFile(program).value(), newProgram);
  // After a failed run the guard is released again.
  server.stop();
  exited = false;
  auto after = app->ApplyUpdate();
  ASSERT_FALSE(after.has_value());
  EXPECT_NE(after.error().text(), "đang tải bản cập nhật");
}

// ---- Bindings -----------------------------------------------------------------

TEST_F(AppTest, BindingsDecodeArgumentsAndEncodeResults) {
  start();
  Bindings b(*app);
  for (const char* name : {"Init", "ResumeSession", "Login", "Refresh", "Logout", "MyUserID", "Call", "OpenURL", "OpenAd",
                           "OpenWebsite", "OpenCommunity", "ChatHistory", "SendChat", "DeleteChat", "ApplyUpdate"}) {
    EXPECT_TRUE(b.has(name)) << name;
  }
  struct Case {
    const char* method;
    const char* args;
    const char* result;  // JSON; nullptr when an error is expected
    const char* error;
  } cases[] = {
      {"MyUserID", "[]", "0", nullptr},
      {"Login", R"(["an","mật khẩu"])", nullptr, "Login: expected 3 argument(s), got 2"},
      {"Login", R"(["an","mật khẩu","yes"])", nullptr, "Login: argument 3 must be a boolean, not string"},
      {"Login", R"({"user":"an"})", nullptr, "Login: expected 3 argument(s), got 1"},
      {"OpenAd", "[5, 1.5]", nullptr, "OpenAd: argument 2 must be a whole number, not number"},
      {"OpenAd", "[5.0, -1]", "null", nullptr},
      {"OpenCommunity", R"(["nope"])", nullptr, "unknown page"},
      {"ChatHistory", R"(["room", 0])", R"({"scope":"","messages":null})", nullptr},
      {"Logout", "[]", "null", nullptr},
      {"Nothing", "[]", nullptr, "unknown method Nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + c.args);
    auto r = b.invoke(c.method, Json::parse(c.args));
    if (c.result) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      EXPECT_EQ(*r, Json::parse(c.result));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
    }
  }

  // Calls run on tasks of their own and answer there.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Result<Json>> replies;
  b.call("Login", Json::parse(R"(["an","mật khẩu",false])"), [&](Result<Json> r) {
    std::lock_guard lock(m);
    replies.push_back(std::move(r));
    cv.notify_all();
  });
  b.call("Init", Json::array(), [&](Result<Json> r) {
    std::lock_guard lock(m);
    replies.push_back(std::move(r));
    cv.notify_all();
  });
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return replies.size() == 2; }));
  for (const auto& r : replies) {
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_TRUE(r->contains("user") || r->contains("version")) << r->dump();
  }
}

// A burst of slow page calls: a bounded set of threads works through them,
// the calls that only read state answer at once meanwhile, and calls still
// under way when the bindings go (the window closing) finish safely.
TEST_F(AppTest, PageCallsShareABoundedSetOfThreadsAndOutliveTheBindings) {
  std::mutex gate;
  std::condition_variable gateCv;
  bool open = false;
  int inServer = 0;
  server.route("GET", "/api/v1/friends/slow", [&](const Request&) {
    std::unique_lock lock(gate);
    ++inServer;
    gateCv.notify_all();
    gateCv.wait_for(lock, 10s, [&] { return open; });
    return Response::json(200, "[]");
  });
  start();
  loggedIn();
  auto b = std::make_unique<Bindings>(*app);
  std::mutex m;
  std::condition_variable cv;
  std::vector<Result<Json>> replies;
  constexpr int kCalls = 40;
  for (int i = 0; i < kCalls; ++i) {
    b->call("Call", Json::array({"GET", "/friends/slow", nullptr}), [&](Result<Json> r) {
      std::lock_guard lock(m);
      replies.push_back(std::move(r));
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(gateCv.wait_for(lock, 10s, [&] { return inServer == int(Bindings::kMaxCallThreads); }));
  }
  EXPECT_EQ(app->tasks().running(), Bindings::kMaxCallThreads) << "queued calls start no thread of their own";

  // A read of state answers on this thread even with every worker busy.
  std::optional<Result<Json>> id;
  b->call("MyUserID", Json::array(), [&](Result<Json> r) { id = std::move(r); });
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(**id, Json(42));
  EXPECT_TRUE(b->immediate("UIVersion"));
  EXPECT_FALSE(b->immediate("Login"));

  b.reset();  // the window is gone; App and its tasks are not yet
  {
    std::lock_guard lock(gate);
    open = true;
  }
  gateCv.notify_all();
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return replies.size() == size_t(kCalls); }));
  for (const auto& r : replies) EXPECT_TRUE(r.has_value()) << r.error().text();
}

}  // namespace
}  // namespace vln::app
