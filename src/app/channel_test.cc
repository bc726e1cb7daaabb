// Channel membership and rooms of App against a community server on the
// in-process test server, with providers that record what is asked of them,
// a manual clock for the renewal, a real game folder and stand-in Windows
// tools on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/app_testing.h"
#include "app/bindings.h"
#include "base/log.h"
#include "game/faketools_testing.h"
#include "platform/platform.h"
#include "testing/latch.h"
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

// A provider that keeps the order of what is asked of it in a shared
// journal, and can hold or fail its Connect.
class Provider : public vpn::Network {
 public:
  Provider(std::string name, std::vector<std::string>& journal, std::mutex& mu)
      : name_(std::move(name)), journal_(journal), mu_(mu) {}
  vln::Status Connect(const Context&, protocol::VPNCredential cred, const vpn::Progress& progress) override {
    note("connect " + cred.Password);
    progress("Đang kết nối " + name_ + "…");
    if (gate) gate->wait();
    std::lock_guard lock(mu_);
    if (!connectErr.empty()) return fail(connectErr);
    connected_ = true;
    return {};
  }
  vln::Status Disconnect(const Context&) override {
    note("disconnect");
    std::lock_guard lock(mu_);
    connected_ = false;
    return {};
  }
  vln::Status Prepare(const Context&, const vpn::Progress&) override { return {}; }
  vpn::Status State(const Context&) override {
    std::lock_guard lock(mu_);
    return {.Connected = connected_, .Provider = name_, .Hub = "", .IP = connected_ ? "10.42.0.7" : "", .Detail = ""};
  }
  std::string connectErr;   // guarded by mu_
  vln::testing::Latch* gate = nullptr;  // set before the join starts

 private:
  void note(const std::string& what) {
    std::lock_guard lock(mu_);
    journal_.push_back(name_ + " " + what);
  }
  std::string name_;
  std::vector<std::string>& journal_;
  std::mutex& mu_;
  bool connected_ = false;
};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log::openFile(t_.path() / "client.log").has_value());
    game_ = t_.path() / "AOE";
    put(game_ / "Empiresx.exe", "game");
    put(t_.path() / "Windows" / "System32" / "dplaysvr.exe", "dplay");
    systemRoot_.emplace("SystemRoot", (t_.path() / "Windows").string());

    server_.route("POST", "/api/v1/auth/login", [](const Request&) {
      return Response::json(200, R"({"token":"tok","expires_at":"2027-01-01T00:00:00Z","user":{"id":42,"username":"an",)"
                                 R"("display_name":"An","role":"player","created_at":"2026-01-01T00:00:00Z"}})");
    });
    server_.route("GET", "/api/v1/bootstrap", [](const Request&) {
      return Response::json(200, R"({"server_time":"2026-12-15T10:00:00Z","user":{"id":42,"username":"an"},
        "features":{},"channels":[],"update":{"latest_version":"0.1.1","min_version":"0.1.0","mandatory":false,
        "available":false}})");
    });
    server_.route("GET", "/api/v1/client/update", [](const Request&) {
      return Response::json(200, R"({"latest_version":"0.1.1","min_version":"0.1.0","mandatory":false,"available":false})");
    });
    server_.route("GET", "/api/v1/game/manifest", [this](const Request&) {
      std::lock_guard lock(mu_);
      ++manifests_;
      return Response::json(200, R"({"game":"aoe1","version":3,"files":[],"launch_exe":"Empiresx.exe"})");
    });
    server_.route("POST", "*", [this](const Request& r) {
      std::lock_guard lock(mu_);
      requests_.push_back("POST " + r.path + (r.body.empty() ? "" : " " + r.body));
      if (r.path == "/api/v1/channels/leave") return Response::json(200, "{}");
      if (r.path.starts_with("/api/v1/channels/")) {
        if (joinAnswers_.empty()) return Response::json(500, R"({"code":"internal","message":"hết kịch bản"})");
        auto [status, body] = joinAnswers_.front();
        if (joinAnswers_.size() > 1) joinAnswers_.erase(joinAnswers_.begin());
        return Response::json(status, body);
      }
      if (!r.path.starts_with("/api/v1/rooms")) return Response::json(404, "{}");
      if (!roomErr_.empty()) return Response::json(409, roomErr_);
      if (r.path == "/api/v1/rooms/leave" || r.path.ends_with("/status")) return Response::json(200, "{}");
      std::string mode = r.path == "/api/v1/rooms" ? "host" : "join";
      return Response::json(200, R"({"mode":")" + mode + R"(","room":{"id":9,"channel_id":5,"name":"Trận 1",)"
                                     R"("host_id":42,"host_name":"An","max_players":4,"status":"waiting","members":[]},)"
                                     R"("session_name":"Trận 1","host_ip":"10.42.0.1","player_name":"An","max_players":4})");
    });
    server_.route("GET", "*", [this](const Request& r) {
      std::lock_guard lock(mu_);
      requests_.push_back("GET " + r.path);
      return Response::json(200, R"({"channel_id":5,"rooms":[]})");
    });
    server_.websocket("/api/v1/ws", [](vln::testing::WsSession&) {});
  }
  void TearDown() override {
    endGame();
    app_.reset();
    log::closeFile();
    systemRoot_.reset();
  }

  // A join answer for channel id with that provider, expiring at expiry
  // (none when zero).
  static std::string answer(int64_t id, const std::string& provider, const std::string& expiry = "") {
    Json j = Json::parse(R"({"channel":{"id":0,"name":"Kênh","provider":""},
      "vpn":{"provider":"","server":"vpn.example","port":443,"hub":"H","username":"u","password":"bí mật",
             "ip":"10.42.0.7","netmask":"255.255.0.0"}})");
    j["channel"]["id"] = id;
    j["channel"]["provider"] = provider;
    j["vpn"]["provider"] = provider;
    if (!expiry.empty()) j["vpn"]["expires_at"] = expiry;
    return j.dump();
  }
  void answerJoins(std::vector<std::pair<int, std::string>> answers) {
    std::lock_guard lock(mu_);
    joinAnswers_ = std::move(answers);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t joinRequests() {
    size_t n = 0;
    for (const auto& r : requests()) n += r.find("/join") != std::string::npos && r.starts_with("POST /api/v1/channels/");
    return n;
  }
  std::vector<std::string> journal() {
    std::lock_guard lock(mu_);
    return journal_;
  }
  void clearJournal() {
    std::lock_guard lock(mu_);
    journal_.clear();
    requests_.clear();
  }

  App& start(game::Tools tools = game::Tools::Wine) {
    auto store = config::Store::LoadFrom(t_.path() / "settings" / "config.json");
    EXPECT_TRUE(store->Update([&](config::Config& c) {
                       c.ServerURL = server_.url();
                       c.GameDir = game_.string();
                     }).has_value());
    Deps deps;
    deps.cfg = std::move(store);
    deps.clock = &clock_;
    updater::System sys = updater::System::real();
    fs::path program = t_.path() / "bin" / "ZeraVelmora";
    put(program, "client");
    sys.reportedPath = [program]() -> Result<fs::path> { return program; };
    sys.resolvedPath = [program]() -> Result<fs::path> { return program; };
    deps.updater = std::make_unique<updater::Updater>(sys);
    deps.gameTools = tools;
    deps.elevated = [] { return true; };
    deps.networks = Deps::Networks{.nebula = nebula_, .softether = softether_, .noop = noop_,
                                   .publicKey = [] { return std::string("overlay-public-key"); }};
    deps.helperPath = [this]() -> Result<fs::path> {
      if (!helperErr_.empty()) return fail(helperErr_);
      return t_.path() / "bin" / "vln-lobby-0badc0de.exe";
    };
    deps.helperReady = [](const std::string&) { return vln::Status{}; };
    // The machine's processes only where a test asks for them: ctest runs
    // other test programs beside this one, and some of them start stand-in
    // cheat tools.
    deps.cheatTools = [this] { return cheatScan_(); };
    deps.localIP = [this] { return localIP_; };
    // The room's game as a stand-in that runs until the test ends: a game
    // that ended at once would take the room with it (the launch and its end
    // have tests of their own with a stand-in helper program), and how fast
    // a missing helper fails differs between systems.
    deps.runLobby = [this](const Context&, const lobby::EventFunc&, const lobby::Options&) {
      std::unique_lock lock(gameMu_);
      gameCv_.wait(lock, [this] { return gameOver_; });
      return vln::Status{};
    };
    app_ = std::make_unique<App>(std::move(deps));
    app_->startup(background(), shell_);
    EXPECT_TRUE(app_->Login("an", "x", false).has_value());
    return *app_;
  }

  void endGame() {
    {
      std::lock_guard lock(gameMu_);
      gameOver_ = true;
    }
    gameCv_.notify_all();
  }

  // Waits (real time, at most 10 s) until pred holds.
  template <class F>
  static bool eventually(F pred) {
    for (int i = 0; i < 1000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return pred();
  }

  vln::testing::TempDir t_;
  std::optional<vln::testing::ScopedEnv> systemRoot_;
  fs::path game_;
  TestServer server_;
  ManualClock clock_;
  RecordingShell shell_;
  std::mutex mu_;
  std::vector<std::string> journal_;
  std::shared_ptr<Provider> nebula_ = std::make_shared<Provider>("nebula", journal_, mu_);
  std::shared_ptr<Provider> softether_ = std::make_shared<Provider>("softether", journal_, mu_);
  std::shared_ptr<Provider> noop_ = std::make_shared<Provider>("noop", journal_, mu_);
  std::vector<std::pair<int, std::string>> joinAnswers_;
  std::vector<std::string> requests_;
  std::string roomErr_;
  int manifests_ = 0;
  std::string helperErr_;
  std::string localIP_ = "192.168.1.20";
  std::function<std::vector<std::string>()> cheatScan_ = [] { return std::vector<std::string>{}; };
  std::mutex gameMu_;
  std::condition_variable gameCv_;
  bool gameOver_ = false;
  std::unique_ptr<App> app_;
};

TEST_F(ChannelTest, JoinConnectsTheNamedProviderAndKeepsNoPassword) {
  App& app = start();
  answerJoins({{200, answer(5, "nebula")}});
  auto joined = app.JoinChannel(5);
  ASSERT_TRUE(joined.has_value()) << joined.error().text();
  EXPECT_EQ(joined->Channel.ID, 5);
  EXPECT_EQ(joined->VPN.Password, "");
  ASSERT_TRUE(app.joined().has_value());
  EXPECT_EQ(app.joined()->VPN.Password, "");
  // The provider got the password; the request carried the overlay key.
  EXPECT_EQ(journal(), (std::vector<std::string>{"nebula connect bí mật"}));
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0], R"(POST /api/v1/channels/5/join {"nebula_public_key":"overlay-public-key"})");
  // Progress in order: patch check, join request, then the provider's own.
  std::vector<std::string> progress;
  for (const auto& e : shell_.events()) {
    if (e.name == "progress") progress.push_back(e.payload.get<std::string>());
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"Đang kiểm tra bản vá game…", "Đang xin vào kênh…",
                                                "Đang kết nối nebula…"}));
  EXPECT_EQ(app.NetworkStatus(), (vpn::Status{.Connected = true, .Provider = "nebula", .Hub = "", .IP = "10.42.0.7", .Detail = ""}));

  // Through the page's table the answer has no password either.
  Bindings b(app);
  auto page = b.invoke("JoinChannel", Json::array({5}));
  ASSERT_TRUE(page.has_value()) << page.error().text();
  EXPECT_EQ((*page)["vpn"].value("password", ""), "");
  EXPECT_EQ((*page)["channel"]["id"], 5);
}

TEST_F(ChannelTest, SecondJoinWhileOneRunsIsRefused) {
  App& app = start();
  answerJoins({{200, answer(5, "nebula")}});
  vln::testing::Latch gate(1);
  nebula_->gate = &gate;
  std::thread first([&] { EXPECT_TRUE(app.JoinChannel(5).has_value()); });
  ASSERT_TRUE(eventually([&] { return !journal().empty(); }));
  auto second = app.JoinChannel(6);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "đang xử lý, vui lòng đợi");
  gate.count_down();
  first.join();
  EXPECT_EQ(joinRequests(), 1u);
  // The lock is released on the way out: a later join goes through.
  nebula_->gate = nullptr;
  EXPECT_TRUE(app.JoinChannel(5).has_value());
}

TEST_F(ChannelTest, PreconditionsFailWithoutChangingAnything) {
  App& app = start();
  answerJoins({{200, answer(5, "nebula")}});
  ASSERT_TRUE(app.JoinChannel(5).has_value());
  clearJournal();

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
    std::function<void()> undo;
  };
  std::vector<Case> cases = {
      {"game running", [&] { app.setGameRunning(true); }, "game đang chạy, hãy thoát game trước khi đổi kênh",
       [&] { app.setGameRunning(false); }},
      {"server refuses",
       [&] { answerJoins({{403, R"({"code":"channel_full","message":"Kênh đã đầy"})"}}); }, "Kênh đã đầy", [] {}},
      {"unknown provider", [&] { answerJoins({{200, answer(6, "wireguard")}}); },
       "phiên bản này chưa hỗ trợ kiểu kết nối \"wireguard\", vui lòng cập nhật phần mềm", [] {}},
      {"second game_update_required",
       [&] {
         answerJoins({{409, R"({"code":"game_update_required","message":"Cần bản vá mới"})"}});
       },
       "Cần bản vá mới", [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = app.JoinChannel(6);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
    c.undo();
    EXPECT_TRUE(journal().empty()) << "a provider was called";
    ASSERT_TRUE(app.joined().has_value());
    EXPECT_EQ(app.joined()->Channel.ID, 5);
    EXPECT_TRUE(app.NetworkStatus().Connected);
    clearJournal();
  }
  // A folder that is not the game's fails before anything is asked.
  fs::remove(game_ / "Empiresx.exe");
  auto r = app.JoinChannel(6);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(joinRequests(), 0u);
  EXPECT_EQ(app.joined()->Channel.ID, 5);
}

TEST_F(ChannelTest, GameUpdateRequiredPatchesAndAsksOnceMore) {
  App& app = start();
  answerJoins({{409, R"({"code":"game_update_required","message":"Cần bản vá mới"})"}, {200, answer(5, "noop")}});
  int before;
  {
    std::lock_guard lock(mu_);
    before = manifests_;
  }
  auto r = app.JoinChannel(5);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(joinRequests(), 2u);
  std::lock_guard lock(mu_);
  EXPECT_EQ(manifests_ - before, 2);
}

TEST_F(ChannelTest, SwitchingProvidersDisconnectsTheOtherOneFirst) {
  App& app = start();
  answerJoins({{200, answer(5, "softether")}});
  ASSERT_TRUE(app.JoinChannel(5).has_value());
  answerJoins({{200, answer(6, "nebula")}});
  ASSERT_TRUE(app.JoinChannel(6).has_value());
  answerJoins({{200, answer(7, "nebula")}});
  ASSERT_TRUE(app.JoinChannel(7).has_value());
  EXPECT_EQ(journal(), (std::vector<std::string>{"softether connect bí mật", "softether disconnect",
                                                 "nebula connect bí mật", "nebula connect bí mật"}));
  EXPECT_EQ(app.joined()->Channel.ID, 7);
}

TEST_F(ChannelTest, ConnectFailureLeavesTheChannelAndSaysSoOnce) {
  App& app = start();
  answerJoins({{200, answer(5, "softether")}});
  ASSERT_TRUE(app.JoinChannel(5).has_value());
  app.setRoom(protocol::RoomLaunch{.Mode = "host", .Room = {.ID = 9}});
  {
    std::lock_guard lock(mu_);
    nebula_->connectErr = "không kết nối được tới máy chủ điều phối";
  }
  answerJoins({{200, answer(6, "nebula")}});
  clearJournal();
  auto r = app.JoinChannel(6);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "không kết nối được tới máy chủ điều phối");
  EXPECT_EQ(journal(), (std::vector<std::string>{"softether disconnect", "nebula connect bí mật", "nebula disconnect"}));
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1], "POST /api/v1/channels/leave");
  EXPECT_FALSE(app.joined().has_value());
  EXPECT_FALSE(app.currentRoom().has_value());
  EXPECT_EQ(app.NetworkStatus(), vpn::Status{});
  EXPECT_EQ(shell_.count("channel:left"), 1u);
  EXPECT_EQ(shell_.waitFor("channel:left")->payload, "không kết nối được tới máy chủ điều phối");
}

TEST_F(ChannelTest, RenewalTiming) {
  struct Case {
    std::string name;
    Duration left;       // credential lifetime left at the join
    Duration renewedAt;  // when the renewal's join is due
  };
  const std::vector<Case> cases = {{"30 minutes left", 30min, 1min}, {"3 hours left", 3h, 2h}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App& app = start();
    auto expiry = formatRFC3339(Time::fromSystem(clock_.now() + c.left));
    answerJoins({{200, answer(5, "nebula", expiry)}});
    ASSERT_TRUE(app.JoinChannel(5).has_value());
    ASSERT_TRUE(clock_.await_sleepers(1, with_timeout(background(), 10s).first));
    clock_.advance(c.renewedAt - 1s);
    EXPECT_EQ(joinRequests(), 1u);
    clock_.advance(1s);
    EXPECT_TRUE(eventually([&] { return joinRequests() == 2; }));
    // The new join starts its own renewal (the old one has ended).
    EXPECT_TRUE(clock_.await_sleepers(1, with_timeout(background(), 10s).first));
    EXPECT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));
    app_.reset();
    clearJournal();
  }
}

TEST_F(ChannelTest, CredentialWithoutExpiryIsNeverRenewed) {
  App& app = start();
  answerJoins({{200, answer(5, "nebula")}});
  ASSERT_TRUE(app.JoinChannel(5).has_value());
  EXPECT_TRUE(eventually([&] { return clock_.sleepers() == 0; }));
  clock_.advance(24h * 30);
  EXPECT_EQ(joinRequests(), 1u);
}

TEST_F(ChannelTest, RenewalWaitsForTheGameAndRetriesUntilExpiry) {
  App& app = start();
  auto expiry = formatRFC3339(Time::fromSystem(clock_.now() + 1h + 10min));
  answerJoins({{200, answer(5, "nebula", expiry)}});
  ASSERT_TRUE(app.JoinChannel(5).has_value());
  auto ctx = with_timeout(background(), 10s).first;
  ASSERT_TRUE(clock_.await_sleepers(1, ctx));
  app.setGameRunning(true);
  clock_.advance(10min);  // due, but the game runs: two more minutes
  ASSERT_TRUE(clock_.await_sleepers(1, ctx));
  clock_.advance(2min);
  ASSERT_TRUE(clock_.await_sleepers(1, ctx));
  EXPECT_EQ(joinRequests(), 1u);
  app.setGameRunning(false);
  // The server is now down for renewals: retried every five minutes.
  answerJoins({{503, R"({"code":"unavailable","message":"Máy chủ bận"})"}});
  clock_.advance(2min);
  EXPECT_TRUE(eventually([&] { return joinRequests() == 2; }));
  ASSERT_TRUE(clock_.await_sleepers(1, ctx));
  clock_.advance(5min);
  EXPECT_TRUE(eventually([&] { return joinRequests() == 3; }));
  // Past the expiry the renewal gives up.
  ASSERT_TRUE(clock_.await_sleepers(1, ctx));
  clock_.advance(1h);
  EXPECT_TRUE(eventually([&] { return joinRequests() == 4; }));
  EXPECT_TRUE(eventually([&] { return clock_.sleepers() == 0; }));
  // A failed renewal leaves the player in the channel.
  EXPECT_TRUE(app.NetworkStatus().Connected);
}

TEST_F(ChannelTest, LeaveChannelOutsideAChannelSendsNothingButSchedulesTheSwitch) {
  App& app = start();
  EXPECT_EQ(app.NetworkStatus(), vpn::Status{});
  EXPECT_EQ(vpn::toJson(app.NetworkStatus()), Json::parse(R"({"connected":false,"provider":""})"));
  size_t timers = clock_.timers();
  EXPECT_TRUE(app.LeaveChannel().has_value());
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(clock_.timers(), timers + 1);

  answerJoins({{200, answer(5, "nebula", formatRFC3339(Time::fromSystem(clock_.now() + 3h)))}});
  ASSERT_TRUE(app.JoinChannel(5).has_value());
  clearJournal();
  EXPECT_TRUE(app.LeaveChannel().has_value());
  EXPECT_EQ(journal(), (std::vector<std::string>{"nebula disconnect"}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /api/v1/channels/leave"}));
  EXPECT_FALSE(app.joined().has_value());
  // The renewal ended with the channel.
  EXPECT_TRUE(eventually([&] { return clock_.sleepers() == 0; }));
}

// ---- Rooms -------------------------------------------------------------------

class RoomsTest : public ChannelTest {
 protected:
  App& joinedApp(game::Tools tools = game::Tools::Wine) {
    App& app = start(tools);
    answerJoins({{200, answer(5, "noop")}});
    EXPECT_TRUE(app.JoinChannel(5).has_value());
    clearJournal();
    return app;
  }
};

TEST_F(RoomsTest, OutsideAChannel) {
  App& app = start();
  auto rooms = app.ListRooms();
  ASSERT_TRUE(rooms.has_value());
  EXPECT_EQ(*rooms, protocol::RoomsUpdate{});
  auto created = app.CreateRoom("Trận 1", 4, "");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().text(), "hãy vào một kênh trước");
  auto joined = app.JoinRoom(9, "");
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().text(), "hãy vào một kênh trước");
  EXPECT_TRUE(requests().empty());
}

TEST_F(RoomsTest, CreateAndJoinRecordTheRoomAndSendWhatThePageGave) {
  App& app = joinedApp();
  auto list = app.ListRooms();
  ASSERT_TRUE(list.has_value()) << list.error().text();
  EXPECT_EQ(list->ChannelID, 5);

  auto created = app.CreateRoom("Trận 1", 4, "mật");
  ASSERT_TRUE(created.has_value()) << created.error().text();
  EXPECT_EQ(created->Mode, "host");
  ASSERT_TRUE(app.CurrentRoom().has_value());
  EXPECT_EQ(app.CurrentRoom()->Room.ID, 9);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], "GET /api/v1/channels/5/rooms");
  Json body = Json::parse(reqs[1].substr(reqs[1].find('{')));
  EXPECT_EQ(body["name"], "Trận 1");
  EXPECT_EQ(body["max_players"], 4);
  EXPECT_EQ(body["password"], "mật");
  EXPECT_EQ(body["host_ip"], "192.168.1.20");
  EXPECT_EQ(body["game_hash"], app.GameFingerprint());
  EXPECT_FALSE(app.GameFingerprint().empty());

  // The host marks the room playing and waiting again.
  clearJournal();
  EXPECT_TRUE(app.MarkRoomPlaying(true).has_value());
  EXPECT_TRUE(app.MarkRoomPlaying(false).has_value());
  EXPECT_EQ(requests(), (std::vector<std::string>{R"(POST /api/v1/rooms/9/status {"status":"playing"})",
                                                  R"(POST /api/v1/rooms/9/status {"status":"waiting"})"}));
}

TEST_F(RoomsTest, NoInternetRouteSendsNoHostAddress) {
  localIP_ = "";
  App& app = joinedApp();
  ASSERT_TRUE(app.CreateRoom("Trận 1", 4, "").has_value());
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  Json body = Json::parse(reqs[0].substr(reqs[0].find('{')));
  EXPECT_FALSE(body.contains("host_ip"));
  EXPECT_FALSE(body.contains("password"));
}

TEST_F(RoomsTest, MarkPlayingOnlyForTheHost) {
  App& app = joinedApp();
  for (auto room : {std::optional<protocol::RoomLaunch>{},
                    std::optional<protocol::RoomLaunch>{protocol::RoomLaunch{.Mode = "join", .Room = {.ID = 9}}}}) {
    app.setRoom(room);
    auto st = app.MarkRoomPlaying(true);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "chỉ chủ phòng mới làm được");
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(RoomsTest, FailuresBeforeTheRequest) {
  struct Case {
    std::string name;
    std::function<void(App&)> arrange;
    std::string error;  // "" when any text will do
  };
  const std::vector<Case> cases = {
      {"game running", [](App& a) { a.setGameRunning(true); }, "game đang chạy, hãy thoát game trước khi đổi phòng"},
      {"no game folder", [this](App&) { fs::remove(game_ / "Empiresx.exe"); }, ""},
      {"helper missing",
       [this](App&) { helperErr_ = "thiếu thành phần mở game (vln-lobby.exe), hãy cài lại phần mềm"; },
       "thiếu thành phần mở game (vln-lobby.exe), hãy cài lại phần mềm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App& app = joinedApp();
    c.arrange(app);
    for (bool create : {true, false}) {
      auto r = create ? app.CreateRoom("Trận 1", 4, "") : app.JoinRoom(9, "");
      ASSERT_FALSE(r.has_value());
      if (!c.error.empty()) {
        EXPECT_EQ(r.error().text(), c.error);
      }
    }
    EXPECT_FALSE(app.CurrentRoom().has_value());
    EXPECT_TRUE(requests().empty());
    app_.reset();
    put(game_ / "Empiresx.exe", "game");
    helperErr_.clear();
  }
}

TEST_F(RoomsTest, FirewallRulesThatCannotBeAddedStopTheRoom) {
  game::fakes::FakeTools tools(t_.path() / "tools");
  App& app = joinedApp(game::Tools::Windows);
  // The join added the rules; they are gone again and cannot be re-added.
  fs::remove_all(t_.path() / "tools" / "rules");
  fs::create_directories(t_.path() / "tools" / "rules");
  tools.failNetshAdd();
  auto r = app.CreateRoom("Trận 1", 4, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("elevation"), std::string::npos) << r.error().text();
  EXPECT_TRUE(requests().empty());
}

TEST_F(RoomsTest, RunningCheatToolIsNamed) {
  // A real process whose name begins with the cheat tool's (any case);
  // short enough for the process name Linux keeps (15 bytes).
  fs::path tool = t_.path() / "CheatEngine.exe";
#ifdef _WIN32
  // The platform tests' child program, which sleeps when asked to.
  fs::copy_file(platform::programPath().value().parent_path() / "vln_testchild.exe", tool);
  auto running = platform::Process::start(tool.string(), {"sleep"});
#else
  fs::copy_file("/bin/sleep", tool);
  auto running = platform::Process::start(tool.string(), {"30"});
#endif
  ASSERT_TRUE(running) << running.error().text();
  cheatScan_ = game::CheatTools;
  App& app = joinedApp();
  ASSERT_TRUE(eventually([] { return !game::CheatTools().empty(); }));
  auto r = app.JoinRoom(9, "");
  (*running)->kill();
  (void)(*running)->wait();
  ASSERT_FALSE(r.has_value());
  // Another test program running at the same time may have a stand-in of
  // its own up: this one must be named, after the sentence.
  EXPECT_THAT(r.error().text(), ::testing::StartsWith("hãy tắt phần mềm can thiệp game trước khi chơi: "));
  EXPECT_THAT(r.error().text(), ::testing::HasSubstr("CheatEngine.exe"));
  EXPECT_TRUE(requests().empty());
}

TEST_F(RoomsTest, ServerRefusalLeavesNoRoom) {
  App& app = joinedApp();
  roomErr_ = R"({"code":"room_full","message":"Phòng đã đủ người"})";
  auto r = app.JoinRoom(9, "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Phòng đã đủ người");
  EXPECT_FALSE(app.CurrentRoom().has_value());
}

TEST_F(RoomsTest, LeaveRoomForgetsAtOnceEvenWhenTheServerIsDown) {
  App& app = joinedApp();
  app.setRoom(protocol::RoomLaunch{.Mode = "host", .Room = {.ID = 9}});
  auto store = config::Store::LoadFrom(t_.path() / "settings" / "config.json");
  ASSERT_TRUE(app.cfg().Update([](config::Config& c) { c.ServerURL = "http://127.0.0.1:1"; }).has_value());
  size_t timers = clock_.timers();
  auto st = app.LeaveRoom();
  EXPECT_FALSE(st.has_value());
  EXPECT_FALSE(app.CurrentRoom().has_value());
  EXPECT_EQ(clock_.timers(), timers + 1);
}

TEST_F(RoomsTest, LeavingTheChannelForgetsTheRoom) {
  App& app = joinedApp();
  app.setRoom(protocol::RoomLaunch{.Mode = "host", .Room = {.ID = 9}});
  answerJoins({{200, answer(6, "noop")}});
  ASSERT_TRUE(app.JoinChannel(6).has_value());
  EXPECT_FALSE(app.CurrentRoom().has_value());
}

TEST_F(ChannelTest, PingChoicesAreOnByDefaultAndKeptInTheSettingsFile) {
  App& app = start();
  Bindings b(app);
  for (const char* get : {"PingOverlay", "PingChat"}) EXPECT_EQ(*b.invoke(get, Json::array()), true) << get;
  ASSERT_TRUE(b.invoke("SetPingOverlay", Json::array({false})).has_value());
  ASSERT_TRUE(b.invoke("SetPingChat", Json::array({false})).has_value());
  auto stored = config::Store::LoadFrom(t_.path() / "settings" / "config.json");
  EXPECT_TRUE(stored->Get().HidePingOverlay);
  EXPECT_TRUE(stored->Get().NoPingChat);
  EXPECT_EQ(*b.invoke("PingOverlay", Json::array()), false);
  ASSERT_TRUE(b.invoke("SetPingOverlay", Json::array({true})).has_value());
  EXPECT_EQ(*b.invoke("PingOverlay", Json::array()), true);
  EXPECT_EQ(*b.invoke("PingChat", Json::array()), false);
}

// localIP asks the system for a route; in a network namespace of its own
// (no interface but a loopback that is down) there is none.
TEST(LocalIP, EmptyWithoutARoute) {
#ifdef _WIN32
  GTEST_SKIP() << "Linux only: a process of its own without any network needs Linux's network namespaces";
#else
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(2);
    std::string ip = localIP();
    (void)!::write(fds[1], ip.data(), ip.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[64];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "no user namespaces here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(n, 0) << std::string(buf, n > 0 ? n : 0);
#endif
}

}  // namespace
}  // namespace vln::app
