// The network loop: the ping texts as pure functions, and the loop itself
// ticking on a manual clock, with a real probe monitor on a loopback address
// of its own and a peer (the test's monitor) on another, the community
// server on the in-process test server, and a presenter that records what
// the game would show.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/app_testing.h"
#include "base/log.h"
#include "game/game.h"
#include "probe/monitor.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"
#include "testing/loopback.h"

namespace vln::app {
namespace {

using namespace std::chrono_literals;
using testing::RecordingShell;
using vln::testing::Request;
using vln::testing::Response;
using vln::testing::TestServer;

protocol::PeerNet peer(int64_t id, int64_t ms, const std::string& level) {
  return {.UserID = id, .PingMS = ms, .Loss = 0, .Relayed = false, .Level = level};
}

TEST(ChatLine, TheWorstPeerInPlainWords) {
  const std::map<int64_t, std::string> names = {{2, "P2"}, {3, "P3"}, {4, "Bình"}};
  struct Case {
    std::vector<protocol::PeerNet> peers;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{peer(2, 35, "good")}, "[Ping] 35ms - Tot"},
      {{peer(2, 60, "good"), peer(3, 140, "fair")}, "[Ping] 140ms (voi P3) - Binh thuong"},
      {{peer(3, 140, "fair")}, "[Ping] 140ms - Binh thuong"},
      {{peer(2, 90, "good"), peer(3, 280, "weak"), peer(4, 120, "fair")}, "[Ping] 280ms (voi P3) - Giat lag"},
      // equally bad: the higher ping; all good: no name
      {{peer(2, 40, "good"), peer(3, 55, "good")}, "[Ping] 55ms - Tot"},
      {{peer(2, 300, "fair"), peer(3, 200, "fair")}, "[Ping] 300ms (voi P2) - Binh thuong"},
      // a lost peer wins whatever the others' pings; a name not known is empty
      {{peer(2, 900, "weak"), peer(4, 0, "lost")}, "[Ping] mat ket noi voi Bình"},
      {{peer(9, 0, "lost")}, "[Ping] mat ket noi voi "},
  };
  for (const auto& c : cases) {
    protocol::NetReport r{.Level = "", .PingMS = 0, .Loss = 0, .Peers = c.peers};
    EXPECT_EQ(chatLine(r, names), c.line);
  }
}

TEST(OverlayLines, WaitingMeasuringAndOneRowPerPeer) {
  const std::map<int64_t, std::string> names = {{2, "An"}};
  protocol::NetReport r{.Level = "lost", .PingMS = 42, .Loss = 0, .Peers = {peer(2, 42, "good"), peer(3, 0, "lost")}};
  EXPECT_EQ(overlayLines(r, true, 0, names), (std::vector<ingame::Line>{{"", "Ping: chờ người chơi", ""}}));
  EXPECT_EQ(overlayLines({}, false, 2, names), (std::vector<ingame::Line>{{"", "Ping: đang đo…", ""}}));
  EXPECT_EQ(overlayLines(r, true, 2, names),
            (std::vector<ingame::Line>{{"An", "42ms", "good"}, {"", "mất", "lost"}}));
}

// What the game would show: the presenter's calls, recorded.
class RecordingPresenter : public ingame::Presenter {
 public:
  uint64_t GameWindow(const std::string& exe) override {
    std::lock_guard lock(mu);
    lookedFor = exe;
    return window;
  }
  bool Visible(uint64_t w) override {
    std::lock_guard lock(mu);
    return w != 0 && w == window;
  }
  vln::Status StartOverlay(std::function<uint64_t()> f, bool foreground) override {
    std::lock_guard lock(mu);
    ++starts;
    find = std::move(f);
    requireForeground = foreground;
    return {};
  }
  void SetLines(std::vector<ingame::Line> l) override {
    std::lock_guard lock(mu);
    lines = std::move(l);
    ++setCalls;
  }
  void CloseOverlay() override {
    std::lock_guard lock(mu);
    ++closes;
  }
  vln::Status Send(uint64_t w, const std::string& line) override {
    std::lock_guard lock(mu);
    if (w != window) return fail("no such window");
    if (hidden) return fail(ingame::ErrChatBoxHidden);
    sent.push_back(line);
    return {};
  }
  std::mutex mu;
  uint64_t window = 0x1234;
  bool hidden = false;
  std::string lookedFor;
  int starts = 0, setCalls = 0, closes = 0;
  bool requireForeground = false;
  std::function<uint64_t()> find;
  std::vector<ingame::Line> lines;
  std::vector<std::string> sent;
};

class NetLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(log::openFile(t_.path() / "client.log").has_value());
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
    server_.route("POST", "/api/v1/rooms/9/net", [this](const Request& r) {
      std::lock_guard lock(mu_);
      reports_.push_back(r.body);
      if (reportsGone_) return Response::json(404, R"({"code":"not_found","message":"không có"})");
      return Response::json(200, "{}");
    });
    server_.websocket("/api/v1/ws", [](vln::testing::WsSession&) {});
    // A port the system picks, so tests running side by side never meet;
    // the player's monitor uses the same one, as every client does.
    auto peerMon = probe::listen("127.0.0.3", 0, 20ms, 2s);
    ASSERT_TRUE(peerMon.has_value()) << peerMon.error().text();
    peer_ = std::move(*peerMon);
    port_ = peer_->port();
  }
  void TearDown() override {
    app_.reset();
    if (peer_) peer_->Close();
    log::closeFile();
  }

  App& start() {
    auto store = config::Store::LoadFrom(t_.path() / "settings" / "config.json");
    EXPECT_TRUE(store->Update([&](config::Config& c) {
                       c.ServerURL = server_.url();
                       c.GameDir = (t_.path() / "AOE").string();
                     }).has_value());
    Deps deps;
    deps.cfg = std::move(store);
    deps.netClock = &netClock_;
    deps.probe = {.port = port_, .interval = 20ms, .lostAfter = 2s};
    auto presenter = std::make_unique<RecordingPresenter>();
    presenter_ = presenter.get();
    deps.presenter = std::move(presenter);
    deps.networks = Deps::Networks{.nebula = std::make_shared<testing::FakeNet>(),
                                   .softether = std::make_shared<testing::FakeNet>(),
                                   .noop = std::make_shared<testing::FakeNet>(),
                                   .publicKey = [] { return std::string("key"); },
                                   .relayed = [](const std::string& ip) { return ip == "127.0.0.3"; }};
    app_ = std::make_unique<App>(std::move(deps));
    app_->startup(background(), shell_);
    EXPECT_TRUE(app_->Login("an", "x", false).has_value());
    protocol::JoinChannelResponse joined;
    joined.Channel.ID = 5;
    joined.VPN.Provider = "nebula";
    joined.VPN.IP = "127.0.0.2";
    app_->setJoined(joined, nullptr);
    return *app_;
  }

  void inRoom(App& app) {
    protocol::RoomLaunch launch{.Mode = "host",
                                .Room = {.ID = 9,
                                         .Members = {{.UserID = 42, .Name = "An", .IP = "127.0.0.2"},
                                                     {.UserID = 7, .Name = "Bình", .IP = "127.0.0.3"},
                                                     {.UserID = 8, .Name = "Chi", .IP = ""}}}};
    app.setRoom(launch);
  }

  // One tick of the loop: the clock moves a second and the loop has gone
  // back to sleep.
  void tick() {
    auto ctx = with_timeout(background(), 10s).first;
    ASSERT_TRUE(netClock_.await_sleepers(1, ctx));
    netClock_.advance(1s);
    ASSERT_TRUE(netClock_.await_sleepers(1, ctx));
  }
  // Ticks (with a little real time between, for the probes) until pred.
  template <class F>
  bool tickUntil(F pred) {
    for (int i = 0; i < 200; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(20ms);
      tick();
    }
    return pred();
  }
  size_t reports() {
    std::lock_guard lock(mu_);
    return reports_.size();
  }

  int port_ = 0;
  vln::testing::TempDir t_;
  TestServer server_;
  ManualClock netClock_;
  RecordingShell shell_;
  RecordingPresenter* presenter_ = nullptr;
  std::unique_ptr<probe::Monitor> peer_;
  std::mutex mu_;
  std::vector<std::string> reports_;
  bool reportsGone_ = false;
  std::unique_ptr<App> app_;
};

TEST_F(NetLoopTest, OutsideARoomNothingIsReported) {
  App& app = start();
  for (int i = 0; i < 8; ++i) tick();
  EXPECT_EQ(app.netPeers().ip, "127.0.0.2");
  EXPECT_EQ(app.netPeers().roomID, 0);
  EXPECT_EQ(shell_.count("net:stats"), 0u);
  EXPECT_EQ(reports(), 0u);
  std::lock_guard lock(presenter_->mu);
  EXPECT_EQ(presenter_->starts, 0);
  EXPECT_TRUE(presenter_->sent.empty());
}

TEST_F(NetLoopTest, ReportsEveryFiveSecondsAndStopsAskingAfterA404) {
  REQUIRE_SHARED_PORTS();  // the player on 127.0.0.2 and the peer on 127.0.0.3, one port
  App& app = start();
  inRoom(app);
  auto peers = app.netPeers();
  EXPECT_EQ(peers.roomID, 9);
  EXPECT_EQ(peers.ips, (std::map<int64_t, std::string>{{7, "127.0.0.3"}}));
  EXPECT_EQ(peers.names, (std::map<int64_t, std::string>{{7, "Bình"}}));

  ASSERT_TRUE(tickUntil([&] { return shell_.count("net:stats") == 1; }));
  auto stats = shell_.waitFor("net:stats")->payload;
  EXPECT_EQ(stats["room_id"], 9);
  ASSERT_EQ(stats["report"]["peers"].size(), 1u);
  EXPECT_EQ(stats["report"]["peers"][0]["user_id"], 7);
  EXPECT_EQ(stats["report"]["peers"][0]["relayed"], true);
  EXPECT_EQ(reports(), 1u);
  // Four more ticks: nothing; the fifth: the next report.
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(shell_.count("net:stats"), 1u);
  tick();
  EXPECT_EQ(shell_.count("net:stats"), 2u);
  EXPECT_EQ(reports(), 2u);

  {
    std::lock_guard lock(mu_);
    reportsGone_ = true;
  }
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(reports(), 3u);  // answered 404
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(reports(), 3u);
  EXPECT_EQ(shell_.count("net:stats"), 5u);
}

TEST_F(NetLoopTest, PingBoxAndChatLineWhileTheGameRuns) {
  REQUIRE_SHARED_PORTS();  // the player on 127.0.0.2 and the peer on 127.0.0.3, one port
  App& app = start();
  inRoom(app);
  app.setGameRunning(true);
  ASSERT_TRUE(tickUntil([&] {
    std::lock_guard lock(presenter_->mu);
    return !presenter_->sent.empty();
  }));
  {
    std::lock_guard lock(presenter_->mu);
    EXPECT_EQ(presenter_->starts, 1);
    EXPECT_TRUE(presenter_->requireForeground);
    EXPECT_EQ(presenter_->find(), 0x1234u);
    EXPECT_EQ(presenter_->lookedFor, game::fromPath(game::joinRelative((t_.path() / "AOE").string(), "Empiresx.exe")));
    ASSERT_EQ(presenter_->lines.size(), 1u);
    EXPECT_EQ(presenter_->lines[0].Name, "Bình");
    EXPECT_TRUE(presenter_->lines[0].Text.ends_with("ms")) << presenter_->lines[0].Text;
    ASSERT_EQ(presenter_->sent.size(), 1u);
    EXPECT_TRUE(presenter_->sent[0].starts_with("[Ping] ")) << presenter_->sent[0];
  }
  // The same level and peers for a long while: no second line.
  for (int i = 0; i < 30; ++i) tick();
  {
    std::lock_guard lock(presenter_->mu);
    EXPECT_EQ(presenter_->sent.size(), 1u);
  }
  // Box off: the box empties at the next tick; on again: it shows again.
  ASSERT_TRUE(app.SetPingOverlay(false).has_value());
  tick();
  {
    std::lock_guard lock(presenter_->mu);
    EXPECT_TRUE(presenter_->lines.empty());
  }
  ASSERT_TRUE(app.SetPingOverlay(true).has_value());
  tick();
  {
    std::lock_guard lock(presenter_->mu);
    EXPECT_EQ(presenter_->lines.size(), 1u);
  }
  // The game ends: the box empties; the next game posts again, once the
  // chat box takes it.
  app.setGameRunning(false);
  tick();
  {
    std::lock_guard lock(presenter_->mu);
    EXPECT_TRUE(presenter_->lines.empty());
    presenter_->hidden = true;
  }
  app.setGameRunning(true);
  for (int i = 0; i < 3; ++i) tick();
  {
    std::lock_guard lock(presenter_->mu);
    EXPECT_EQ(presenter_->sent.size(), 1u);
    presenter_->hidden = false;
  }
  tick();
  std::lock_guard lock(presenter_->mu);
  EXPECT_EQ(presenter_->sent.size(), 2u);
  EXPECT_EQ(presenter_->starts, 1) << "one box per process";
}

TEST_F(NetLoopTest, ANewVirtualAddressMovesTheMonitor) {
  REQUIRE_SHARED_PORTS();  // the player on 127.0.0.2 and the peer on 127.0.0.3, one port
  App& app = start();
  inRoom(app);
  ASSERT_TRUE(tickUntil([&] { return shell_.count("net:stats") == 1; }));
  // Another channel gives another address: the old monitor is closed (its
  // port is free again) and a new one is bound at the new address.
  protocol::JoinChannelResponse joined;
  joined.Channel.ID = 6;
  joined.VPN.Provider = "nebula";
  joined.VPN.IP = "127.0.0.4";
  app.setJoined(joined, nullptr);
  tick();
  auto again = probe::listen("127.0.0.2", port_, 1s, 6s);
  EXPECT_TRUE(again.has_value()) << again.error().text();
  auto taken = probe::listen("127.0.0.4", port_, 1s, 6s);
  EXPECT_FALSE(taken.has_value());
  if (again) (*again)->Close();
}

}  // namespace
}  // namespace vln::app
