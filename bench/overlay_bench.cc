// What the overlay costs two players on one machine, measured in one run
// (docs/benchmarks.md): the dev server issues the overlay credentials and
// runs the channel's lighthouse on a bridge; two players, each in a network
// namespace of its own joined to the bridge by a veth pair, connect with
// the client's own overlay provider on the real engine.
//
//   - round-trip time player to player over the overlay and over the veth
//     path beneath it (ping, interleaved rounds);
//   - UDP throughput over both paths (datagrams of 1200 bytes sent as fast
//     as the sender can for two seconds; what arrives counts);
//   - join-to-usable: `Connect` start until the lighthouse answers over a
//     direct tunnel (Connect returns then), ten times, median;
//   - resident memory of a player's engine while connected.
//
// Needs root; it runs itself in a network namespace of its own.
//
//   build/native/bench/bench_overlay [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../devserver/tests/netns.h"
#include "api/client.h"
#include "base/files.h"
#include "community.h"
#include "server.h"
#include "testing/tempdir.h"
#include "vpn/nebula/nebula.h"
#include "vpn/nebula/process_engine.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vln::devserver::testing::NetLab;
using vln::devserver::testing::NsThread;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The average round trip of ping's summary, in milliseconds; 0 when none.
double pingAvg(NetLab& lab, int from, const std::string& to, int count) {
  auto r = vln::winexec::Run(vln::background(), 60s, "ip",
                             {"netns", "exec", lab.ns(from), "ping", "-q", "-c", std::to_string(count), "-i", "0.01",
                              "-W", "2", to});
  auto p = r.output.find("rtt min/avg/max/mdev = ");
  if (p == std::string::npos) return 0;
  auto rest = r.output.substr(p + 23);
  auto slash = rest.find('/');
  return std::atof(rest.c_str() + slash + 1);
}

struct Throughput {
  double mbitPerSec = 0;
  double lossPercent = 0;
};

// Datagrams of 1200 bytes from player `from` to `to` for two seconds; the
// receiver counts what arrives.
Throughput udpThroughput(NsThread& sender, NsThread& receiver, const std::string& to) {
  constexpr size_t kSize = 1200;
  // A port of the game's range: the overlay lets the channel's group in
  // on those only.
  constexpr uint16_t kPort = 2350;
  std::atomic<bool> ready{false}, done{false};
  auto counted = receiver.async([&] {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    int big = 8 << 20;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    timeval tv{0, 200000};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ready = true;
    std::vector<char> buf(65536);
    uint64_t bytes = 0, packets = 0;
    Clock::time_point first{}, last{};
    while (true) {
      ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
      if (n > 0) {
        if (packets == 0) first = Clock::now();
        last = Clock::now();
        bytes += static_cast<uint64_t>(n);
        ++packets;
      } else if (done) {
        break;
      }
    }
    ::close(s);
    double secs = std::chrono::duration<double>(last - first).count();
    return std::make_pair(packets, secs > 0 ? bytes * 8 / secs / 1e6 : 0.0);
  });
  while (!ready) std::this_thread::sleep_for(1ms);
  uint64_t sent = sender.run([&] {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    ::inet_pton(AF_INET, to.c_str(), &sa.sin_addr);
    std::vector<char> buf(kSize, 'x');
    uint64_t n = 0;
    auto end = Clock::now() + 2s;
    while (Clock::now() < end) {
      if (::sendto(s, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) > 0) ++n;
    }
    ::close(s);
    return n;
  });
  std::this_thread::sleep_for(300ms);
  done = true;
  auto [packets, mbit] = counted.get();
  return Throughput{mbit, sent ? 100.0 * static_cast<double>(sent - packets) / static_cast<double>(sent) : 0};
}

// Resident memory of the processes whose command line mentions text, in KiB.
long rssKiB(const std::string& text) {
  long total = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    auto cmd = vln::files::readFile(e.path() / "cmdline");
    if (!cmd || cmd->find(text) == std::string::npos) continue;
    std::ifstream st(e.path() / "status");
    for (std::string line; std::getline(st, line);) {
      if (line.starts_with("VmRSS:")) total += std::atol(line.c_str() + 6);
    }
  }
  return total;
}

int run(int rounds) {
  vln::testing::TempDir dir;
  NetLab lab("vlnbench", std::to_string(::getpid()) + "-");
  if (auto st = lab.build(2); !st) {
    fmt::print(stderr, "network lab: {}\n", st.error().text());
    return 1;
  }
  std::map<std::string, std::string> passwords;
  auto community = vln::devserver::Community::open(vln::devserver::Options{
      .dataDir = dir.path() / "data",
      .publicURL = "",
      .onSeed = [&](const vln::devserver::SeedAccount& s) { passwords[s.username] = s.password; },
      .now = nullptr,
      .overlay = vln::devserver::OverlayOptions{.host = NetLab::kBridgeIP, .listenHost = NetLab::kBridgeIP},
      .softether = std::nullopt});
  if (!community) {
    fmt::print(stderr, "dev server: {}\n", community.error().text());
    return 1;
  }
  auto server = vln::devserver::Server::start(**community, "127.0.0.1:0");
  if (!server) {
    fmt::print(stderr, "dev server: {}\n", server.error().text());
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string((*server)->port());

  fs::path runtime[2] = {dir.path() / "run0", dir.path() / "run1"};
  std::vector<std::unique_ptr<NsThread>> threads;
  std::vector<std::unique_ptr<vln::vpn::nebula::Nebula>> nets;
  vln::protocol::VPNCredential creds[2];
  for (int i = 0; i < 2; ++i) {
    fs::create_directories(runtime[i]);
    threads.push_back(std::make_unique<NsThread>(lab.ns(i)));
    auto engine = vln::vpn::nebula::processEngine(
        vln::vpn::nebula::ProcessEngineOptions{.program = {}, .runtimeRoot = runtime[i], .logSink = {}, .readyTimeout = 15s});
    nets.push_back(std::make_unique<vln::vpn::nebula::Nebula>(vln::vpn::nebula::Nebula::Deps{engine, {}, nullptr, {}, {}}));
    vln::api::Client api;
    std::string token;
    api.BaseURL = [&] { return base; };
    api.Token = [&] { return token; };
    std::string user = "player" + std::to_string(i + 1);
    auto ctx = vln::with_timeout(vln::background(), 10s).first;
    auto login = api.Login(ctx, {.Username = user, .Password = passwords[user]});
    if (!login) return fmt::print(stderr, "login: {}\n", login.error().text()), 1;
    token = login->Token;
    auto join = api.Join(ctx, 1, {.NebulaPublicKey = nets[i]->PublicKey()});
    if (!join) return fmt::print(stderr, "join: {}\n", join.error().text()), 1;
    creds[i] = join->VPN;
  }

  // Join-to-usable: player 1 connects, disconnects, again and again.
  std::vector<double> joins;
  for (int k = 0; k < 10; ++k) {
    auto t0 = Clock::now();
    auto r = threads[0]->run([&] { return nets[0]->Connect(vln::background(), creds[0], nullptr); });
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!r) return fmt::print(stderr, "connect: {}\n", r.error().text()), 1;
    joins.push_back(ms);
    if (k < 9) (void)threads[0]->run([&] { return nets[0]->Disconnect(vln::background()); });
  }
  auto r1 = threads[1]->run([&] { return nets[1]->Connect(vln::background(), creds[1], nullptr); });
  if (!r1) return fmt::print(stderr, "connect: {}\n", r1.error().text()), 1;
  // The players' own tunnel, before anything is measured over it.
  for (int k = 0; k < 50 && pingAvg(lab, 0, creds[1].IP, 1) == 0; ++k) {
  }

  std::vector<double> overlay, direct;
  for (int k = 0; k < rounds; ++k) {
    overlay.push_back(pingAvg(lab, 0, creds[1].IP, 100));
    direct.push_back(pingAvg(lab, 0, NetLab::underlayIP(1), 100));
  }
  Throughput tOverlay = udpThroughput(*threads[0], *threads[1], creds[1].IP);
  Throughput tDirect = udpThroughput(*threads[0], *threads[1], NetLab::underlayIP(1));
  long engineRss = rssKiB(runtime[0].string());
  long lighthouseRss = rssKiB((dir.path() / "data" / "nebula").string());

  std::sort(joins.begin(), joins.end());
  fmt::print("join-to-usable (Connect until the lighthouse answers), 10 runs: median {:.0f} ms (min {:.0f}, max {:.0f})\n",
             median(joins), joins.front(), joins.back());
  fmt::print("round trip, median of {} rounds of 100 pings: overlay {:.3f} ms, veth {:.3f} ms, overlay adds {:.3f} ms\n",
             rounds, median(overlay), median(direct), median(overlay) - median(direct));
  fmt::print("UDP, 1200-byte datagrams for 2 s: overlay {:.0f} Mbit/s ({:.1f}% lost), veth {:.0f} Mbit/s ({:.1f}% lost)\n",
             tOverlay.mbitPerSec, tOverlay.lossPercent, tDirect.mbitPerSec, tDirect.lossPercent);
  fmt::print("resident memory while connected: player's engine {} KiB, lighthouse {} KiB\n", engineRss, lighthouseRss);

  for (int i = 0; i < 2; ++i) threads[i]->run([&] { nets[i].reset(); });
  threads.clear();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    fmt::print(stderr, "bench_overlay needs root (network namespaces and the engine's adapter)\n");
    return 2;
  }
  if (!vln::devserver::testing::privateNamespace()) {
    if (std::getenv("VLN_BENCH_UNSHARED")) return fmt::print(stderr, "not in a namespace of its own\n"), 1;
    ::setenv("VLN_BENCH_UNSHARED", "1", 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("-n"), self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    return 1;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  return run(rounds < 1 ? 5 : rounds);
}
