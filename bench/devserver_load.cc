// Load on the development server over loopback: N simulated clients (200 by
// default), each logging in over REST, holding a realtime WebSocket,
// joining a channel and posting chat messages that every client receives.
// Bounded in count and time; reports requests per second and latency per
// phase, whether every chat message reached every client, and the server's
// peak memory (VmHWM of its process).
//
//   build/native/bench/bench_devserver_load [CLIENTS] [MESSAGES_PER_CLIENT] [CHATS_PER_SECOND] [nebula]
//
// Chat posts are paced (50 a second by default, each delivered to every
// client): a burst far above that makes the server drop readers that fall
// 256 messages behind, which is its protection, not a figure of interest.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/realtime.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "platform/platform.h"
#include "testserver/testserver.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Sim {
  std::string name;
  vln::api::Client api;
  std::string token;
  std::unique_ptr<vln::realtime::Client> rt;
  std::atomic<bool> up{false};
  std::atomic<int> chats{0};
};

struct Phase {
  std::string name;
  std::vector<double> ms;  // one per request
  double wall = 0;
  int failures = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Runs fn(i) for every client on `workers` threads; records each call's time.
// before(i), when given, runs ahead of the timed call (pacing).
Phase run(const std::string& name, size_t n, int workers, const std::function<bool(size_t)>& fn,
          const std::function<void(size_t)>& before = {}) {
  Phase ph{name, std::vector<double>(n), 0, 0};
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  auto t0 = Clock::now();
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < n;) {
        if (before) before(i);
        auto s = Clock::now();
        if (!fn(i)) ++failures;
        ph.ms[i] = std::chrono::duration<double, std::milli>(Clock::now() - s).count();
      }
    });
  }
  for (auto& t : pool) t.join();
  ph.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  ph.failures = failures;
  return ph;
}

long peakKiB(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int runTool(const std::string& exe, const std::vector<std::string>& args) {
  auto p = vln::platform::Process::start(exe, args);
  if (!p) return -1;
  char buf[4096];
  while (true) {
    auto n = (*p)->read(buf, sizeof buf);
    if (!n || *n == 0) break;
  }
  return (*p)->wait() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t clients = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int perClient = argc > 2 ? std::atoi(argv[2]) : 5;
  const double rate = argc > 3 ? std::atof(argv[3]) : 50.0;
  // "nebula": real overlay credentials, each join signing the client's key
  // with nebula-cert (and two lighthouses running beside the server).
  const bool nebula = argc > 4 && std::string(argv[4]) == "nebula";
  auto self = vln::files::executablePath(true);
  if (!self) return 1;
  const std::string server = (self->parent_path().parent_path() / "devserver" / "vln-devserver").string();
  fs::path data = fs::temp_directory_path() / ("vln-load-" + std::to_string(::getpid()));
  fs::remove_all(data);

  std::printf("creating %zu accounts...\n", clients);
  for (size_t i = 0; i < clients; ++i) {
    if (runTool(server, {"user", "add", "load" + std::to_string(i), "--password", "mật-khẩu-thử", "--data", data.string()}) != 0) {
      std::fprintf(stderr, "user add failed (is %s built?)\n", server.c_str());
      return 1;
    }
  }
  const uint16_t port = vln::testing::TestServer::unusedPort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Every simulated client comes from 127.0.0.1: one address's login limit
  // would refuse all but the first few.
  std::vector<std::string> serverArgs = {"--listen", "127.0.0.1:" + std::to_string(port), "--data", data.string(),
                                         "--no-rate-limits"};
  if (nebula) {
    // The lighthouses' UDP ports: two more unused numbers.
    serverArgs.insert(serverArgs.end(), {"--nebula", "--nebula-port", std::to_string(vln::testing::TestServer::unusedPort())});
  }
  auto proc = vln::platform::Process::start(server, serverArgs);
  if (!proc) return 1;
  std::thread drain([&] {
    char buf[4096];
    while (true) {
      auto n = (*proc)->read(buf, sizeof buf);
      if (!n || *n == 0) break;
    }
  });
  {
    vln::api::Client probe;
    probe.BaseURL = [&] { return base; };
    auto deadline = Clock::now() + 20s;
    while (!probe.CheckUpdate(vln::with_timeout(vln::background(), 1s).first) && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
  }

  std::vector<std::unique_ptr<Sim>> sims;
  for (size_t i = 0; i < clients; ++i) {
    auto s = std::make_unique<Sim>();
    s->name = "load" + std::to_string(i);
    s->api.BaseURL = [base] { return base; };
    Sim* raw = s.get();
    s->api.Token = [raw] { return raw->token; };
    sims.push_back(std::move(s));
  }
  auto ctx = [] { return vln::with_timeout(vln::background(), 30s).first; };
  std::vector<Phase> phases;

  phases.push_back(run("login (PBKDF2 on the server)", clients, 16, [&](size_t i) {
    auto r = sims[i]->api.Login(ctx(), {.Username = sims[i]->name, .Password = "mật-khẩu-thử"});
    if (r) sims[i]->token = r->Token;
    return r.has_value();
  }));

  auto t0 = Clock::now();
  for (auto& s : sims) {
    s->rt = std::make_unique<vln::realtime::Client>();
    s->rt->BaseURL = base;
    s->rt->Token = s->token;
    Sim* raw = s.get();
    s->rt->OnState = [raw](bool up) { raw->up = up; };
    s->rt->OnMessage = [raw](const vln::protocol::WSMessage& m) {
      if (m.Type == "chat") ++raw->chats;
    };
    s->rt->Start();
  }
  auto allUp = [&] { return std::all_of(sims.begin(), sims.end(), [](auto& s) { return s->up.load(); }); };
  while (!allUp() && Clock::now() - t0 < 60s) std::this_thread::sleep_for(10ms);
  double connectWall = std::chrono::duration<double>(Clock::now() - t0).count();
  size_t connected = std::count_if(sims.begin(), sims.end(), [](auto& s) { return s->up.load(); });

  std::vector<std::string> keys(clients);
  if (nebula) {
    for (auto& k : keys) {
      auto pair = vln::crypto::x25519Generate();
      if (!pair) return 1;
      k = vln::base64Encode(std::string_view(reinterpret_cast<const char*>(pair->publicKey.data()), 32));
    }
  }
  phases.push_back(run(nebula ? "join channel (nebula)" : "join channel", clients, 16, [&](size_t i) {
    auto r = sims[i]->api.Join(ctx(), 1 + static_cast<int64_t>(i % 2), {.NebulaPublicKey = keys[i]});
    return r.has_value() && (!nebula || r->VPN.Nebula.has_value());
  }));
  const auto chatStart = Clock::now();
  phases.push_back(run(
      "chat (global, to every client)", clients * perClient, 16,
      [&](size_t k) {
        vln::protocol::ChatSendRequest req{.Text = "tin thử " + std::to_string(k)};
        return sims[k % clients]->api.SendChat(ctx(), "global", req).has_value();
      },
      [&](size_t k) {
        std::this_thread::sleep_until(chatStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                      static_cast<double>(k) / rate)));
      }));

  const int want = static_cast<int>(clients) * perClient;
  auto t1 = Clock::now();
  auto allGot = [&] { return std::all_of(sims.begin(), sims.end(), [&](auto& s) { return s->chats.load() >= want; }); };
  while (!allGot() && Clock::now() - t1 < 60s) std::this_thread::sleep_for(10ms);
  double deliverWall = std::chrono::duration<double>(Clock::now() - t1).count();
  long delivered = 0;
  for (auto& s : sims) delivered += s->chats.load();

  long peak = peakKiB((*proc)->pid());
  for (auto& s : sims) s->rt->Stop();
  for (auto& s : sims) s->rt->Wait();
  (*proc)->kill();
  (void)(*proc)->wait();
  drain.join();
  fs::remove_all(data);

  std::printf("\n%zu clients, %d chat messages each, %.0f posts a second\n", clients, perClient, rate);
  std::printf("realtime connections up: %zu of %zu in %.2f s\n", connected, clients, connectWall);
  std::printf("%-34s %8s %10s %9s %9s %8s\n", "phase", "requests", "req/s", "p50 ms", "p99 ms", "failed");
  for (const auto& ph : phases) {
    std::printf("%-34s %8zu %10.1f %9.1f %9.1f %8d\n", ph.name.c_str(), ph.ms.size(),
                static_cast<double>(ph.ms.size()) / ph.wall, percentile(ph.ms, 0.5), percentile(ph.ms, 0.99),
                ph.failures);
  }
  std::printf("chat deliveries: %ld of %ld (%.2f s after the last post)\n", delivered,
              static_cast<long>(want) * static_cast<long>(clients), deliverWall);
  std::printf("server peak memory (VmHWM): %.1f MiB\n", static_cast<double>(peak) / 1024.0);
  return 0;
}
