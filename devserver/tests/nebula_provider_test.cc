// The overlay provider on the real nebula engine: two players, each in a
// network namespace of its own, join a channel of the dev server (which
// issues their certificates and runs the channel's lighthouse with relay)
// and reach each other directly, or through the relay when the direct path
// is cut; the failure paths leave no engine, adapter or configuration
// behind.
//
// Needs root and a network namespace of its own (ctest runs it under
// `unshare -n`).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fmt/format.h>

#include "base/files.h"
#include "fixture.h"
#include "netns.h"
#include "vpn/interfaces.h"
#include "vpn/nebula/nebula.h"
#include "vpn/nebula/process_engine.h"

namespace vln::devserver::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vpn::nebula::Nebula;

// Processes whose command line mentions text (an engine started with a
// configuration under our runtime folder).
std::vector<pid_t> processesMentioningPids(const std::string& text) {
  std::vector<pid_t> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    auto cmd = files::readFile(e.path() / "cmdline");
    if (cmd && cmd->find(text) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}
int processesMentioning(const std::string& text) { return int(processesMentioningPids(text).size()); }

class NebulaProviderTest : public DevServerTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and the engine's adapter";
    static const bool isPrivate = privateNamespace();
    if (!isPrivate) GTEST_SKIP() << "run it in a network namespace of its own (unshare -n)";
    static std::atomic<int> seq{0};
    lab_ = std::make_unique<NetLab>("vlnprov", std::to_string(::getpid()) + "-" + std::to_string(seq++));
    ASSERT_TRUE(lab_->build(2));
    overlay_ = OverlayOptions{.host = NetLab::kBridgeIP, .listenHost = NetLab::kBridgeIP, .firstPort = 4242};
    start();
    for (int i = 0; i < 2; ++i) {
      threads_.push_back(std::make_unique<NsThread>(lab_->ns(i)));
      ASSERT_TRUE(threads_.back()->ok());
    }
  }
  void TearDown() override {
    // Providers first (they stop their engines), then the threads, the
    // server with its lighthouse and the namespaces.
    for (size_t i = 0; i < nets_.size(); ++i) {
      threads_[i]->run([&] { nets_[i].reset(); });
    }
    threads_.clear();
    DevServerTest::TearDown();
    lab_.reset();
  }

  // Player i's provider, made inside its namespace, with its engine's
  // runtime folders under our temporary folder.
  Nebula& net(int i, Clock* clock = nullptr) {
    if (nets_.size() <= size_t(i)) nets_.resize(i + 1);
    if (!nets_[i]) {
      auto engine = vpn::nebula::processEngine(vpn::nebula::ProcessEngineOptions{
          .program = {}, .runtimeRoot = runtime(), .logSink = {}, .readyTimeout = 15s});
      nets_[i] = std::make_unique<Nebula>(Nebula::Deps{engine, {}, clock, {}, {}});
    }
    return *nets_[i];
  }
  // The engines our providers started (their configuration lived under
  // our runtime folder).
  std::vector<pid_t> enginePids() { return processesMentioningPids(runtime().string()); }
  fs::path runtime() {
    auto p = dir_.path() / "run";
    fs::create_directories(p);
    return p;
  }

  // Logs the player in and joins channel 1 with the provider's key.
  protocol::VPNCredential credential(int i, const std::string& name) {
    auto& p = login(name);
    auto r = p.api.Join(ctx(), 1, {.NebulaPublicKey = net(i).PublicKey()});
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? r->VPN : protocol::VPNCredential{};
  }

  Result<void> connect(int i, const protocol::VPNCredential& cred, std::vector<std::string>* said = nullptr) {
    auto& n = net(i);
    return threads_[i]->run([&] {
      return n.Connect(background(), cred, [&](const std::string& s) {
        if (said) said->push_back(s);
      });
    });
  }
  vpn::Status state(int i) {
    return threads_[i]->run([&] { return net(i).State(background()); });
  }
  // Polls player i's status (a short pause between polls) until its detail
  // is want or 20 s have passed; gives the last status.
  vpn::Status awaitDetail(int i, const std::string& want) {
    vpn::Status st;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
      st = state(i);
      if (st.Detail == want) break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return st;
  }
  bool adapterExists(int i) {
    return threads_[i]->run([] { return vpn::interfaceIndexByAlias("LangVelmora").has_value(); });
  }
  bool reaches(int i, const std::string& ip) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (lab_->in(i, "ping -c 1 -W 1 " + ip)) return true;
    }
    return false;
  }

  std::unique_ptr<NetLab> lab_;
  std::vector<std::unique_ptr<NsThread>> threads_;
  std::vector<std::unique_ptr<Nebula>> nets_;
};

TEST_F(NebulaProviderTest, TwoPlayersConnectAndReachEachOtherDirectly) {
  auto a = credential(0, "player1"), b = credential(1, "player2");
  std::vector<std::string> said;
  // Status asked while Connect holds the provider answers at once.
  auto pending = threads_[0]->async([&] {
    return net(0).Connect(background(), a, [&](const std::string& s) { said.push_back(s); });
  });
  bool sawConnecting = false;
  while (pending.wait_for(5ms) != std::future_status::ready) {
    sawConnecting = sawConnecting || net(0).State(background()).Detail == "Đang kết nối…";
  }
  EXPECT_TRUE(sawConnecting);
  auto ca = pending.get();
  ASSERT_TRUE(ca) << ca.error().text();
  auto cb = connect(1, b);
  ASSERT_TRUE(cb) << cb.error().text();
  EXPECT_EQ(said.back(), "Đã vào mạng (kết nối trực tiếp giữa người chơi)");
  // The configuration (with the private key) is gone once the engines run.
  EXPECT_TRUE(fs::is_empty(runtime()));
  EXPECT_TRUE(adapterExists(0));

  auto st = state(0);
  EXPECT_TRUE(st.Connected);
  EXPECT_EQ(st.IP, a.IP);
  EXPECT_EQ(st.Hub, a.Hub);
  EXPECT_EQ(st.Detail, "Kết nối trực tiếp (chưa có người chơi nào)");

  // WarmUp opens the tunnel before any packet asks for it.
  threads_[0]->run([&] { net(0).WarmUp(b.IP); });
  EXPECT_EQ(awaitDetail(0, "Trực tiếp với 1 người").Detail, "Trực tiếp với 1 người");
  EXPECT_FALSE(threads_[0]->run([&] { return net(0).Relayed(b.IP); }));
  EXPECT_TRUE(reaches(0, b.IP));
  EXPECT_TRUE(reaches(1, a.IP));

  // Disconnect leaves no engine, no adapter and no file.
  ASSERT_TRUE(threads_[0]->run([&] { return net(0).Disconnect(background()); }));
  EXPECT_EQ(processesMentioning(runtime().string()), 1);  // player 2's engine only
  EXPECT_FALSE(adapterExists(0));
  EXPECT_TRUE(fs::is_empty(runtime()));
  EXPECT_EQ(state(0), (vpn::Status{false, "nebula", "", "", ""}));

  // An engine that ends by itself: the status says to join again.
  ASSERT_EQ(enginePids().size(), 1u);
  ::kill(enginePids()[0], SIGKILL);
  EXPECT_EQ(awaitDetail(1, "Mạng kết nối trực tiếp đã dừng, hãy rời kênh rồi vào lại").Detail,
            "Mạng kết nối trực tiếp đã dừng, hãy rời kênh rồi vào lại");
  EXPECT_FALSE(state(1).Connected);
}

TEST_F(NebulaProviderTest, PlayersWhoCannotReachEachOtherGoThroughTheRelay) {
  ASSERT_TRUE(lab_->in(0, "ip route add blackhole " + NetLab::underlayIP(1) + "/32"));
  ASSERT_TRUE(lab_->in(1, "ip route add blackhole " + NetLab::underlayIP(0) + "/32"));
  auto a = credential(0, "player1"), b = credential(1, "player2");
  auto ca = connect(0, a);
  ASSERT_TRUE(ca) << ca.error().text();
  auto cb = connect(1, b);
  ASSERT_TRUE(cb) << cb.error().text();
  threads_[0]->run([&] { net(0).WarmUp(b.IP); });
  auto st = awaitDetail(0, "Trực tiếp với 0 người, qua máy chủ với 1 người");
  EXPECT_EQ(st.Detail, "Trực tiếp với 0 người, qua máy chủ với 1 người");
  EXPECT_TRUE(st.Connected);
  EXPECT_TRUE(threads_[0]->run([&] { return net(0).Relayed(b.IP); }));
  EXPECT_TRUE(reaches(0, b.IP));
}

TEST_F(NebulaProviderTest, ALighthouseThatNeverAnswersFailsAndLeavesNothingRunning) {
  ManualClock clock;
  auto& n = net(0, &clock);
  auto cred = credential(0, "player1");
  // Nothing listens there: the engine runs but never meets its lighthouse.
  cred.Nebula->Endpoints = {std::string(NetLab::kBridgeIP) + ":4999"};
  auto result = threads_[0]->async([&] { return n.Connect(background(), cred, nullptr); });
  // The 20-s wait, driven by the test: one 300-ms step at a time.
  while (result.wait_for(0s) != std::future_status::ready) {
    auto [wctx, cancel] = with_timeout(background(), 100ms);
    if (clock.await_sleepers(1, wctx)) clock.advance(300ms);
    cancel();
  }
  auto r = result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "không kết nối được máy chủ điều phối. Hãy kiểm tra mạng, hoặc tường lửa/router có chặn UDP không");
  EXPECT_EQ(processesMentioning(runtime().string()), 0);
  EXPECT_FALSE(adapterExists(0));
  EXPECT_TRUE(fs::is_empty(runtime()));
}

}  // namespace
}  // namespace vln::devserver::testing
