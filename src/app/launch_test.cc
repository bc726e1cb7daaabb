// The game of a room, with a stand-in lobby helper: a shell script that
// records its command line, prints scripted event lines, can wait for the
// test, and exits with a chosen code. The community server is the
// in-process test server.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/app_testing.h"
#include "base/log.h"
#include "lobby/failure.h"
#include "lobby/launch.h"
#include "platform/platform.h"
#include "testing/env.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"

namespace vln::app {
namespace {

using namespace std::chrono_literals;
using testing::RecordingShell;
using vln::testing::Request;
using vln::testing::Response;
using vln::testing::TestServer;
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The overlay's warm-up capability, recorded.
class WarmNet : public testing::FakeNet, public vpn::TunnelWarmer {
 public:
  void WarmUp(const std::string& ip) override {
    std::lock_guard lock(mu);
    warmed.push_back(ip);
  }
  std::mutex mu;
  std::vector<std::string> warmed;
};

// Prints the lines of $DIR/lines, waits for $DIR/go when $DIR/wait exists,
// then exits with the code in $DIR/rc (0 when absent).
constexpr const char* kHelper = R"sh(#!/bin/sh
printf '%s\n' "$@" >"$DIR/args"
if [ -f "$DIR/lines" ]; then cat "$DIR/lines"; fi
if [ -f "$DIR/wait" ]; then while [ ! -f "$DIR/go" ]; do sleep 0.02; done; fi
if [ -f "$DIR/after" ]; then cat "$DIR/after"; fi
exit "$(cat "$DIR/rc" 2>/dev/null || echo 0)"
)sh";

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log::openFile(t_.path() / "client.log").has_value());
    game_ = t_.path() / "AOE";
    put(game_ / "Empiresx.exe", "game");
    helperDir_ = t_.path() / "helper";
#ifdef _WIN32
    // Our stand-in program, which does what the script does.
    fs::create_directories(helperDir_);
    fs::copy_file(platform::programPath().value().parent_path() / "vln_faketool.exe", helper());
#else
    put(helper(), kHelper);
    fs::permissions(helper(), fs::perms::owner_all);
#endif
    vln::testing::setEnv("DIR", helperDir_);

    server_.route("POST", "/api/v1/auth/login", [](const Request&) {
      return Response::json(200, R"({"token":"tok","expires_at":"2027-01-01T00:00:00Z","user":{"id":42,"username":"an",)"
                                 R"("display_name":"An","role":"player","created_at":"2026-01-01T00:00:00Z"}})");
    });
    server_.route("GET", "/api/v1/bootstrap", [](const Request&) {
      return Response::json(200, R"({"server_time":"2026-12-15T10:00:00Z","user":{"id":42,"username":"an"},
        "features":{},"channels":[],"update":{"latest_version":"0.1.1","min_version":"0.1.0","mandatory":false,
        "available":false},"game_manifest":{"game":"aoe1","version":3,"files":[],"launch_exe":"Empiresx.exe",
        "launch_args":["-nostartup","-nomusic"]}})");
    });
    server_.route("GET", "/api/v1/client/update", [](const Request&) {
      return Response::json(200, R"({"latest_version":"0.1.1","min_version":"0.1.0","mandatory":false,"available":false})");
    });
    server_.route("GET", "/api/v1/game/manifest", [](const Request&) {
      return Response::json(200, R"({"game":"aoe1","version":3,"files":[],"launch_exe":"Empiresx.exe",
        "launch_args":["-nostartup","-nomusic"]})");
    });
    server_.route("POST", "*", [this](const Request& r) {
      std::lock_guard lock(mu_);
      posts_.push_back(r.path + (r.body.empty() ? "" : " " + r.body));
      if (r.path.starts_with("/api/v1/channels/") && r.path.ends_with("/join")) {
        return Response::json(200, R"({"channel":{"id":5,"name":"Kênh","provider":"nebula"},
          "vpn":{"provider":"nebula","server":"","port":0,"hub":"","username":"","password":"","ip":"10.42.0.7",
                 "netmask":"255.255.0.0"}})");
      }
      if (r.path == "/api/v1/rooms" || r.path == "/api/v1/rooms/9/join") {
        bool host = r.path == "/api/v1/rooms";
        return Response::json(200, std::string(R"({"mode":")") + (host ? "host" : "join") +
                                       R"(","room":{"id":9,"channel_id":5,"name":"Trận 1","host_id":7,"host_name":"Bình",)"
                                       R"("max_players":4,"status":"waiting","members":[)"
                                       R"({"user_id":7,"name":"Bình","ip":"10.42.0.1","is_host":true},)"
                                       R"({"user_id":42,"name":"An","ip":"10.42.0.7","is_host":false},)"
                                       R"({"user_id":8,"name":"Chi","ip":"","is_host":false}]},)"
                                       R"("session_name":"Trận 1","host_ip":"10.42.0.1","player_name":"An","max_players":4})");
      }
      return Response::json(200, "{}");
    });
    server_.websocket("/api/v1/ws", [](vln::testing::WsSession&) {});
  }
  void TearDown() override {
    // The helper ends when told to, so App's tasks end.
    put(helperDir_ / "go", "");
    app_.reset();
    log::closeFile();
    vln::testing::unsetEnv("DIR");
  }

  App& start() {
    auto store = config::Store::LoadFrom(t_.path() / "settings" / "config.json");
    EXPECT_TRUE(store->Update([&](config::Config& c) {
                       c.ServerURL = server_.url();
                       c.GameDir = game_.string();
                     }).has_value());
    Deps deps;
    deps.cfg = std::move(store);
    updater::System sys = updater::System::real();
    fs::path program = t_.path() / "bin" / "ZeraVelmora";
    put(program, "client");
    sys.reportedPath = [program]() -> Result<fs::path> { return program; };
    sys.resolvedPath = [program]() -> Result<fs::path> { return program; };
    deps.updater = std::make_unique<updater::Updater>(sys);
    deps.gameTools = game::Tools::Wine;
    deps.networks = Deps::Networks{.nebula = overlay_, .softether = std::make_shared<testing::FakeNet>(),
                                   .noop = std::make_shared<testing::FakeNet>(),
                                   .publicKey = [] { return std::string("key"); }};
    deps.helperPath = [this]() -> Result<fs::path> { return helper(); };
    deps.helperReady = [](const std::string&) { return vln::Status{}; };
    // Not the machine's processes: other test programs that ctest runs
    // beside this one start stand-in cheat tools.
    deps.cheatTools = [] { return std::vector<std::string>{}; };
    deps.localIP = [] { return std::string("192.168.1.20"); };
    deps.runLobby = [this](const Context& ctx, const lobby::EventFunc& onEvent, const lobby::Options& o) {
      return lobby::runCommand(ctx, onEvent, {helper().string(), lobby::helperArgs(o)});
    };
    app_ = std::make_unique<App>(std::move(deps));
    app_->startup(background(), shell_);
    EXPECT_TRUE(app_->Login("an", "x", false).has_value());
    EXPECT_TRUE(app_->JoinChannel(5).has_value());
    return *app_;
  }

  void lines(const std::string& file, std::initializer_list<const char*> ls) {
    std::string text;
    for (const char* l : ls) text += std::string(l) + "\n";
    put(helperDir_ / file, text);
  }

  std::vector<std::string> posts(const std::string& prefix) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& p : posts_) {
      if (p.starts_with(prefix)) out.push_back(p);
    }
    return out;
  }

  // The "room:state" events so far as "status: message".
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& e : shell_.events()) {
      if (e.name != "room:state") continue;
      EXPECT_EQ(e.payload["room"]["id"], 9);
      out.push_back(e.payload["status"].get<std::string>() + ": " + e.payload["message"].get<std::string>());
    }
    return out;
  }

  // The events after the first "room:state", in order, by name.
  std::vector<std::string> tail() {
    std::vector<std::string> out;
    bool seen = false;
    for (const auto& n : shell_.names()) {
      seen = seen || n == "room:state";
      if (seen && n != "room:state") out.push_back(n);
    }
    return out;
  }

  vln::testing::TempDir t_;
  fs::path helper() const {
#ifdef _WIN32
    return helperDir_ / "helper.exe";
#else
    return helperDir_ / "helper.sh";
#endif
  }
  fs::path game_, helperDir_;
  TestServer server_;
  RecordingShell shell_;
  std::shared_ptr<WarmNet> overlay_ = std::make_shared<WarmNet>();
  std::mutex mu_;
  std::vector<std::string> posts_;
  std::unique_ptr<App> app_;
};

TEST_F(LaunchTest, HostGameFromStartToEnd) {
  lines("lines", {R"({"event":"status","message":"Đang mở Age of Empires…"})", R"({"event":"launched"})",
                  "not json: skipped", R"({"event":"game_started","pid":4242})",
                  R"({"event":"lobby_msg","data":{"data":"AAEC","flags":1}})",
                  R"({"event":"lobby_msg","data":{"data":"/w==","flags":2}})", R"({"event":"lobby_msg"})",
                  R"({"event":"exited"})"});
  App& app = start();
  auto launch = app.CreateRoom("Trận 1", 4, "");
  ASSERT_TRUE(launch.has_value()) << launch.error().text();
  ASSERT_TRUE(shell_.waitFor("game:exited").has_value());

  EXPECT_EQ(states(), (std::vector<std::string>{"starting: Đang mở Age of Empires…",
                                                "starting: Đang vào màn hình chọn quân…", "running: Game đang chạy",
                                                "ended: Game đã đóng"}));
  EXPECT_EQ(tail(), (std::vector<std::string>{"game:exited"}));
  EXPECT_EQ(shell_.waitFor("game:exited")->payload, "Game đã đóng");
  // The helper's command line, one value per argument.
  std::string dir = game_.string();
  EXPECT_EQ(read(helperDir_ / "args"), "host\n--dir\n" + dir +
                                           "\n--exe\nEmpiresx.exe\n--args\n-nostartup -nomusic\n--player\nAn\n"
                                           "--session\nTrận 1\n--max\n4\n");
  // Both lobby messages reached the server, in order, undecoded; the room
  // was left on the server at the end.
  EXPECT_EQ(posts("/api/v1/game-messages"),
            (std::vector<std::string>{R"(/api/v1/game-messages {"room_id":9,"flags":1,"data":"AAEC"})",
                                      R"(/api/v1/game-messages {"room_id":9,"flags":2,"data":"/w=="})"}));
  EXPECT_EQ(posts("/api/v1/rooms/leave").size(), 1u);
  EXPECT_FALSE(app.CurrentRoom().has_value());
  // Every member's address and the host's were warmed up, members first.
  {
    std::lock_guard lock(overlay_->mu);
    EXPECT_EQ(overlay_->warmed, (std::vector<std::string>{"10.42.0.1", "10.42.0.7", "10.42.0.1"}));
  }
  // The game is over: another room may start.
  EXPECT_TRUE(app.JoinRoom(9, "").has_value());
}

TEST_F(LaunchTest, GuestWhoseHostSessionIsNotFound) {
  lines("lines", {R"({"event":"status","message":"Đang tìm phòng của chủ phòng…"})",
                  R"x({"event":"error","message":"DirectPlay: không tìm thấy trận (DPERR_NOSESSIONS)"})x"});
  put(helperDir_ / "rc", "1");
  App& app = start();
  ASSERT_TRUE(app.JoinRoom(9, "").has_value());
  ASSERT_TRUE(shell_.waitFor("game:exited").has_value());
  EXPECT_EQ(states(), (std::vector<std::string>{"starting: Đang tìm phòng của chủ phòng…",
                                                std::string("error: ") + lobby::explainFailure("DPERR_NOSESSIONS").sentence}));
  EXPECT_EQ(tail(), (std::vector<std::string>{"game:exited"}));
  auto args = read(helperDir_ / "args");
  EXPECT_TRUE(args.starts_with("join\n")) << args;
  EXPECT_TRUE(args.ends_with("--max\n4\n--host\n10.42.0.1\n")) << args;
  EXPECT_EQ(posts("/api/v1/rooms/leave").size(), 1u);
  EXPECT_FALSE(app.CurrentRoom().has_value());
}

// A failed start reaches the page as a sentence for the player; what the
// helper said, DirectPlay's code and its name stay in client.log.
TEST_F(LaunchTest, FailedStartShowsASentenceAndLogsTheCode) {
  struct Case {
    const char* errorLine;  // "" for none
    const char* rc;
    const char* logged;
  };
  const Case cases[] = {
      {R"({"event":"error","message":"không mở được game qua DirectPlay: DirectPlay lỗi 0x887703F2"})", "1",
       "room 9: the game did not start: không mở được game qua DirectPlay: DirectPlay lỗi 0x887703F2 "
       "(DPERR_CANTCREATEPROCESS)"},
      {"", "3", "room 9: the game did not start: exit status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    shell_.clear();
    fs::remove(helperDir_ / "go");
    if (*c.errorLine) {
      lines("lines", {c.errorLine});
    } else {
      fs::remove(helperDir_ / "lines");
    }
    put(helperDir_ / "rc", c.rc);
    App& app = start();
    ASSERT_TRUE(app.CreateRoom("Trận 1", 4, "").has_value());
    ASSERT_TRUE(shell_.waitFor("game:exited").has_value());
    auto s = states();
    ASSERT_EQ(s.size(), 1u);
    const std::string shown = s[0].substr(std::string_view("error: ").size());
    EXPECT_TRUE(s[0].starts_with("error: ")) << s[0];
    EXPECT_EQ(shown.find("0x"), std::string::npos) << shown;
    EXPECT_NE(shown.find("hãy"), std::string::npos) << shown;
    EXPECT_NE(read(t_.path() / "client.log").find(c.logged), std::string::npos) << read(t_.path() / "client.log");
    put(helperDir_ / "go", "");
    app_.reset();
  }
}

TEST_F(LaunchTest, LeavingOrClosingTheRoomDuringTheGameSendsNoSecondLeave) {
  for (bool serverCloses : {false, true}) {
    SCOPED_TRACE(serverCloses ? "the server closes the room" : "the player leaves the room");
    shell_.clear();
    fs::remove(helperDir_ / "go");
    lines("lines", {R"({"event":"game_started","pid":7})"});
    put(helperDir_ / "wait", "");
    App& app = start();
    {
      std::lock_guard lock(mu_);
      posts_.clear();
    }
    ASSERT_TRUE(app.CreateRoom("Trận 1", 4, "").has_value());
    ASSERT_TRUE(shell_.waitFor("room:state").has_value());
    if (serverCloses) {
      app.onServerMessage(protocol::WSMessage{.Type = "room_closed", .Data = Json::parse(R"({"room_id":9,"reason":"host_left"})")});
    } else {
      EXPECT_TRUE(app.LeaveRoom().has_value());
    }
    EXPECT_FALSE(app.CurrentRoom().has_value());
    // The game still runs: no other room may start.
    auto again = app.JoinRoom(9, "");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), "game đang chạy, hãy thoát game trước khi đổi phòng");
    put(helperDir_ / "go", "");
    ASSERT_TRUE(shell_.waitFor("game:exited").has_value());
    EXPECT_EQ(posts("/api/v1/rooms/leave").size(), serverCloses ? 0u : 1u);
    app_.reset();
  }
}

TEST_F(LaunchTest, MandatoryUpdateDuringTheGameIsShownAfterIt) {
  lines("lines", {R"({"event":"game_started","pid":7})"});
  put(helperDir_ / "wait", "");
  App& app = start();
  ASSERT_TRUE(app.CreateRoom("Trận 1", 4, "").has_value());
  ASSERT_TRUE(shell_.waitFor("room:state").has_value());
  protocol::UpdateInfo info{.LatestVersion = "0.2.0", .MinVersion = "0.2.0", .Mandatory = true, .Available = true};
  app.requireUpdate(info);
  EXPECT_EQ(shell_.count("update:required"), 0u);
  put(helperDir_ / "go", "");
  ASSERT_TRUE(shell_.waitFor("update:required").has_value());
  EXPECT_EQ(tail(), (std::vector<std::string>{"game:exited", "update:required"}));
  EXPECT_EQ(shell_.waitFor("update:required")->payload["latest_version"], "0.2.0");
  // The hold is cleared: nothing more is waiting for the next game's end.
  EXPECT_FALSE(app.takeHeldUpdate().has_value());
}

}  // namespace
}  // namespace vln::app
