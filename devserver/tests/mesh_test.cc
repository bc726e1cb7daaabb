// The dev server's overlay credentials used for real: players' nebula
// engines, configured with the client's own configuration document, reach
// the channel's lighthouse and each other, directly or, when the direct
// path is cut, through the lighthouse's relay.
//
// Needs root and a network namespace of its own (ctest runs it under
// `unshare -n`): it builds a bridge with one namespace per player.
#include <unistd.h>

#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/exec.h"
#include "base/files.h"
#include "fixture.h"
#include "netns.h"
#include "platform/platform.h"
#include "protocol/nebulacfg.h"

namespace vln::devserver::testing {
namespace {

// A nebula engine run through the project's process runner, ended (with
// everything it started) with the object; what it printed is kept for the
// failure messages.
class Engine {
 public:
  explicit Engine(const std::vector<std::string>& args) {
    auto p = platform::Process::start(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    if (!p) return;
    proc_ = std::move(*p);
    reader_ = std::thread([this] {
      char buf[4096];
      while (true) {
        auto n = proc_->read(buf, sizeof buf);
        if (!n || *n == 0) break;
        std::lock_guard lock(mu_);
        out_.append(buf, *n);
      }
    });
  }
  ~Engine() {
    if (!proc_) return;
    proc_->kill();
    reader_.join();
    (void)proc_->wait();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  bool started() const { return proc_ != nullptr; }
  std::string output() const {
    std::lock_guard lock(mu_);
    return out_;
  }

 private:
  std::unique_ptr<platform::Process> proc_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::string out_;
};

std::string privateKeyPEM(const std::array<uint8_t, 32>& k) {
  return "-----BEGIN NEBULA X25519 PRIVATE KEY-----\n" +
         base64Encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size())) +
         "\n-----END NEBULA X25519 PRIVATE KEY-----\n";
}

class MeshTest : public DevServerTest {
 protected:
  static constexpr const char* kBridgeIP = "10.99.0.1";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    // Judged once: the first test's bridge is ours afterwards.
    static const bool isPrivate = privateNamespace();
    if (!isPrivate) GTEST_SKIP() << "run it in a network namespace of its own (unshare -n)";
    static std::atomic<int> seq{0};
    lab_ = std::make_unique<NetLab>("vlnmesh", std::to_string(::getpid()) + "-" + std::to_string(seq++));
    ASSERT_TRUE(lab_->build(2));
    overlay_ = OverlayOptions{.host = kBridgeIP, .listenHost = kBridgeIP, .firstPort = 4242};
    start();
  }
  void TearDown() override {
    engines_.clear();
    DevServerTest::TearDown();
    lab_.reset();
  }

  std::string nsName(int i) { return lab_->ns(i); }

  // Logs the player in, joins channel 1 with a fresh key and starts a
  // nebula engine in the player's namespace with the configuration the
  // client builds from the answer. Gives the player's overlay address.
  std::string startPlayer(int i, const std::string& name) {
    auto [r, key] = joinWithNewKey(login(name), 1);
    EXPECT_TRUE(r) << r.error().text();
    if (!r || !r->VPN.Nebula) return "";
    auto doc = protocol::NebulaClientConfig(*r->VPN.Nebula, privateKeyPEM(key.privateKey), protocol::NebulaClientOptions{.Dev = "LangVelmora", .UserSpace = false, .ListenPort = 0, .ExtraPorts = {}, .LogLevel = "info"});
    auto cfg = dir_.path() / (name + ".yml");
    EXPECT_TRUE(files::writeAtomic(cfg, doc));
    auto& engine = engines_[name] = std::make_unique<Engine>(
        std::vector<std::string>{"ip", "netns", "exec", nsName(i), "nebula", "-config", cfg.string()});
    EXPECT_TRUE(engine->started());
    return r->VPN.IP;
  }

  // Waits (up to about 30 s) for a ping from the player's namespace to
  // come back.
  bool reaches(int i, const std::string& ip) {
    // A ping fails at once while the engine's adapter is not up yet (no
    // route), and after a second once it is: wait by the clock.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (sh(fmt::format("ip netns exec {} ping -c 1 -W 1 {}", nsName(i), ip))) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  std::string logOf(const std::string& name) { return engines_.count(name) ? engines_[name]->output() : ""; }

  std::unique_ptr<NetLab> lab_;
  std::map<std::string, std::unique_ptr<Engine>> engines_;
};

TEST_F(MeshTest, PlayersReachTheLighthouseAndEachOtherDirectly) {
  std::string a = startPlayer(0, "player1");
  std::string b = startPlayer(1, "player2");
  ASSERT_EQ(a, "10.77.1.10");
  ASSERT_EQ(b, "10.77.1.11");
  EXPECT_TRUE(reaches(0, "10.77.1.1")) << logOf("player1");
  EXPECT_TRUE(reaches(0, b)) << logOf("player1") << logOf("player2");
  EXPECT_TRUE(reaches(1, a)) << logOf("player2");
}

TEST_F(MeshTest, PlayersWhoCannotReachEachOtherTalkThroughTheRelay) {
  // Each player's underlay route to the other is cut; both still reach the
  // lighthouse on the bridge.
  ASSERT_TRUE(sh(fmt::format("ip netns exec {} ip route add blackhole 10.99.0.3/32", nsName(0))));
  ASSERT_TRUE(sh(fmt::format("ip netns exec {} ip route add blackhole 10.99.0.2/32", nsName(1))));
  ASSERT_FALSE(sh(fmt::format("ip netns exec {} ping -c 1 -W 1 10.99.0.3", nsName(0))));
  std::string a = startPlayer(0, "player1");
  std::string b = startPlayer(1, "player2");
  EXPECT_TRUE(reaches(0, "10.77.1.1")) << logOf("player1");
  EXPECT_TRUE(reaches(1, "10.77.1.1")) << logOf("player2");
  EXPECT_TRUE(reaches(0, b)) << logOf("player1") << logOf("player2");
  EXPECT_TRUE(reaches(1, a)) << logOf("player2");
}

}  // namespace
}  // namespace vln::devserver::testing
