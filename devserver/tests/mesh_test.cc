// The dev server's overlay credentials used for real: players' nebula
// engines, configured with the client's own configuration document, reach
// the channel's lighthouse and each other, directly or, when the direct
// path is cut, through the lighthouse's relay.
//
// Needs root and a network namespace of its own (ctest runs it under
// `unshare -n`): it builds a bridge with one namespace per player.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/exec.h"
#include "base/files.h"
#include "fixture.h"
#include "protocol/nebulacfg.h"

extern char** environ;

namespace vln::devserver::testing {
namespace {

Status sh(const std::string& cmd) {
  auto r = winexec::Run(background(), 30s, "sh", {"-c", cmd});
  if (!r.err) return fail(r.err.error());
  return {};
}

// A child process ended (TERM, then KILL) with the object.
class Child {
 public:
  Child(std::vector<std::string> args, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(100ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// True when a private namespace holds nothing but loopback: only then may
// the test build its bridge without touching the machine's own network.
bool privateNamespace() {
  // /proc/self/net follows the process's namespace (/sys/class/net
  // follows the one /sys was mounted in).
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int n = 0;
  for (std::getline(dev, line), std::getline(dev, line); std::getline(dev, line);) {
    auto name = std::string(trimSpace(line.substr(0, line.find(':'))));
    if (name != "lo") return false;
    ++n;
  }
  return n == 1;
}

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
    tag_ = std::to_string(::getpid()) + "-" + std::to_string(seq++);
    ASSERT_TRUE(sh("ip link set lo up && ip link add vlnbr0 type bridge && ip addr add 10.99.0.1/24 dev vlnbr0 && "
                   "ip link set vlnbr0 up"));
    // Player namespaces a (10.99.0.2) and b (10.99.0.3) on the bridge.
    for (int i = 0; i < 2; ++i) {
      std::string ns = nsName(i), veth = "vlnv" + std::to_string(i);
      ASSERT_TRUE(sh(fmt::format("ip netns add {0} && ip link add {1} type veth peer name {1}p && "
                                 "ip link set {1}p netns {0} && ip link set {1} master vlnbr0 && ip link set {1} up && "
                                 "ip netns exec {0} sh -c 'ip link set lo up && ip addr add 10.99.0.{2}/24 dev {1}p && "
                                 "ip link set {1}p up'",
                                 ns, veth, i + 2)));
      namespaces_.push_back(ns);
    }
    overlay_ = OverlayOptions{.host = kBridgeIP, .listenHost = kBridgeIP, .firstPort = 4242};
    start();
  }
  void TearDown() override {
    engines_.clear();
    DevServerTest::TearDown();
    for (const auto& ns : namespaces_) (void)sh("ip netns del " + ns);
    (void)sh("ip link del vlnv0; ip link del vlnv1; ip link del vlnbr0");
  }

  std::string nsName(int i) { return "vlnmesh" + tag_ + (i == 0 ? "a" : "b"); }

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
    engines_.push_back(std::make_unique<Child>(
        std::vector<std::string>{"ip", "netns", "exec", nsName(i), "nebula", "-config", cfg.string()},
        dir_.path() / (name + ".log")));
    EXPECT_TRUE(engines_.back()->started());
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

  std::string logOf(const std::string& name) { return files::readFile(dir_.path() / (name + ".log")).value_or(""); }

  std::string tag_;
  std::vector<std::string> namespaces_;
  std::vector<std::unique_ptr<Child>> engines_;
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
