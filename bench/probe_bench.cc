// The peer probe monitor, measured (a plain harness: each figure is one
// comparison in one run, see docs/benchmarks.md).
//
//   bench_probe relay [seconds]
//     Monitor A on 127.0.0.2 probes its peer at 127.0.0.4, the bench's
//     relay, which hands every datagram on to monitor B on 127.0.0.3 (and
//     B's answers back) after holding it for half the injected delay, so
//     the round trip grows by the delay: 0, 20, 80 and 200 ms, each for
//     `seconds` (default 20) after the last 8 answers are all of that
//     delay. Prints A's ping beside the injected delay plus the base path
//     (the round trip at 0 ms, timed by the relay itself to the
//     microsecond) and what the relay really held each datagram.
//
//   bench_probe cost [seconds]
//     One monitor on 127.0.0.2 probing 7 peers for `seconds` (default 60),
//     asked for a report once a second as the network loop does; the 7
//     peers are monitors in a second process (this program, "answer"),
//     each probing the measured one as well, so what this process spends is
//     the one monitor's: 7 probes out, 7 answers in, 7 probes in and 7
//     answers out a second. Prints CPU time and
//     wake-ups (voluntary context switches) per minute, of the process and
//     of the monitor's own two threads.
//
//   bench_probe pair IP PEER SECONDS
//     One monitor on IP:47700 probing PEER:47700 (user id 1); after the
//     first 8 answers, prints each second's report and at the end the mean
//     ping. bench/probe_overlay.sh runs two of them in network namespaces
//     over the nebula engine, beside the system's ping over the same path.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp.h"
#include "probe/monitor.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using vln::platform::UdpEndpoint;
using vln::platform::UdpSocket;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A UDP relay on one address and port between two endpoints: whatever
// comes from one goes to the other, `hold` later. It times each datagram
// from its arrival to its departure, and the round trip of a probe and its
// answer through it (the first 9 bytes match but for the kind).
class DelayRelay {
 public:
  DelayRelay(std::unique_ptr<UdpSocket> sock, UdpEndpoint a, UdpEndpoint b) : sock_(std::move(sock)), a_(a), b_(b) {
    receiver_ = std::thread([this] { receive(); });
    sender_ = std::thread([this] { send(); });
  }
  ~DelayRelay() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    sock_->close();
    receiver_.join();
    sender_.join();
  }

  void setHold(Steady::duration hold) {
    std::lock_guard lock(mu_);
    hold_ = hold;
  }

  struct Figures {
    double heldMs = 0;       // mean time a datagram spent in the relay
    double roundTripMs = 0;  // mean time from a probe's arrival to its answer's departure, both legs held
    size_t roundTrips = 0;
  };
  // What was measured since the last call.
  Figures take() {
    std::lock_guard lock(mu_);
    Figures f;
    if (heldCount_ > 0) f.heldMs = heldSum_ / static_cast<double>(heldCount_);
    if (rtCount_ > 0) f.roundTripMs = rtSum_ / static_cast<double>(rtCount_);
    f.roundTrips = rtCount_;
    heldSum_ = rtSum_ = 0;
    heldCount_ = rtCount_ = 0;
    return f;
  }

 private:
  struct Pending {
    Steady::time_point arrived, due;
    std::vector<uint8_t> data;
    UdpEndpoint to;
  };

  void receive() {
    uint8_t buf[64];
    for (;;) {
      UdpEndpoint from;
      auto n = sock_->receiveFrom(buf, sizeof buf, from);
      const auto now = Steady::now();
      if (!n) {
        std::lock_guard lock(mu_);
        if (done_) return;
        continue;
      }
      std::lock_guard lock(mu_);
      Pending p{now, now + hold_, std::vector<uint8_t>(buf, buf + *n), from.ip == a_.ip ? b_ : a_};
      // A probe from A: remember when it came, to time the round trip
      // when B's answer leaves again.
      if (from.ip == a_.ip && *n == 9 && buf[4] == 1) {
        uint32_t seq = (uint32_t{buf[5]} << 24) | (uint32_t{buf[6]} << 16) | (uint32_t{buf[7]} << 8) | buf[8];
        probes_[seq] = now;
      }
      queue_.push_back(std::move(p));
      cv_.notify_all();
    }
  }

  void send() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
      if (done_) return;
      // The hold is the same for every datagram of a phase, so the queue
      // is in the order of departure.
      const auto due = queue_.front().due;
      if (cv_.wait_until(lock, due, [&] { return done_; })) return;
      Pending p = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      (void)sock_->sendTo(p.data.data(), p.data.size(), p.to);
      const auto left = Steady::now();
      lock.lock();
      heldSum_ += ms(left - p.arrived);
      ++heldCount_;
      if (p.to.ip == a_.ip && p.data.size() == 9 && p.data[4] == 2) {
        uint32_t seq = (uint32_t{p.data[5]} << 24) | (uint32_t{p.data[6]} << 16) | (uint32_t{p.data[7]} << 8) | p.data[8];
        if (auto it = probes_.find(seq); it != probes_.end()) {
          rtSum_ += ms(left - it->second);
          ++rtCount_;
          probes_.erase(it);
        }
      }
    }
  }

  std::unique_ptr<UdpSocket> sock_;
  UdpEndpoint a_, b_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  Steady::duration hold_{};
  std::deque<Pending> queue_;
  std::map<uint32_t, Steady::time_point> probes_;
  double heldSum_ = 0, rtSum_ = 0;
  size_t heldCount_ = 0, rtCount_ = 0;
  std::thread receiver_, sender_;
};

std::unique_ptr<vln::probe::Monitor> open(const std::string& ip, int port) {
  auto m = vln::probe::listen(ip, port, vln::probe::kInterval, vln::probe::kLostAfter);
  if (!m) {
    std::fprintf(stderr, "bench_probe: %s\n", m.error().text().c_str());
    return nullptr;
  }
  return std::move(*m);
}

double loadAverage() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

int relayBench(int seconds) {
  const std::array<uint8_t, 4> aIP{127, 0, 0, 2}, bIP{127, 0, 0, 3}, relayIP{127, 0, 0, 4};
  std::unique_ptr<vln::probe::Monitor> a, b;
  std::unique_ptr<UdpSocket> relaySock;
  // One port for all three, free on the three addresses.
  for (int attempt = 0; attempt < 20 && !relaySock; ++attempt) {
    a = open("127.0.0.2", 0);
    if (!a) return 1;
    b = open("127.0.0.3", a->port());
    if (!b) continue;
    if (auto s = UdpSocket::open(relayIP, static_cast<uint16_t>(a->port()))) relaySock = std::move(*s);
  }
  if (!relaySock) {
    std::fprintf(stderr, "bench_probe: no common port on 127.0.0.2-4\n");
    return 1;
  }
  const auto port = static_cast<uint16_t>(a->port());
  DelayRelay relay(std::move(relaySock), {aIP, port}, {bIP, port});
  a->SetPeers({{1, "127.0.0.4"}});

  std::printf("load average at start: %.2f\n", loadAverage());
  std::printf("%-9s %-16s %-16s %-12s %-18s %-16s %s\n", "injected", "relay round trip", "base+injected", "monitor",
              "monitor min/max", "vs base+injected", "vs round trip");
  double base = 0;
  for (int injected : {0, 20, 80, 200}) {
    relay.setHold(std::chrono::microseconds(injected * 500));
    // Eight answers of the new delay fill the history; two more rounds for
    // the ones under way when it changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * 1000 + 2 * injected));
    (void)relay.take();
    std::vector<int64_t> pings;
    for (int i = 0; i < seconds; ++i) {
      std::this_thread::sleep_for(1s);
      auto [report, graded] = a->Report();
      if (graded && !report.Peers.empty() && report.Peers[0].Level != "lost") pings.push_back(report.Peers[0].PingMS);
    }
    const auto f = relay.take();
    if (pings.empty()) {
      std::printf("%3d ms: no report\n", injected);
      return 1;
    }
    if (injected == 0) base = f.roundTripMs;
    double mean = 0;
    for (auto p : pings) mean += static_cast<double>(p);
    mean /= static_cast<double>(pings.size());
    const double want = base + injected;
    std::printf("%3d ms    %9.3f ms     %9.3f ms     %8.3f ms  %4lld / %-4lld ms     %+8.3f ms      %+8.3f ms\n", injected,
                f.roundTripMs, want, mean, static_cast<long long>(*std::min_element(pings.begin(), pings.end())),
                static_cast<long long>(*std::max_element(pings.begin(), pings.end())), mean - want, mean - f.roundTripMs);
    std::printf("          (each datagram held %.3f ms on average for %.3f asked; %zu round trips timed)\n", f.heldMs,
                injected / 2.0, f.roundTrips);
  }
  std::printf("base: the relay's round trip at 0 ms (from a probe's arrival to its answer's departure; A's own legs on\n"
              "loopback are not in it)\n");
  std::printf("load average at end: %.2f\n", loadAverage());
  return 0;
}

// The 7 peers of the cost run, until stdin ends.
int answer(int port) {
  std::vector<std::unique_ptr<vln::probe::Monitor>> peers;
  for (int i = 3; i <= 9; ++i) {
    auto mon = open("127.0.0." + std::to_string(i), port);
    if (!mon) return 1;
    // Each peer probes the measured monitor too, as the other members'
    // clients do in a room.
    mon->SetPeers({{1, "127.0.0.2"}});
    peers.push_back(std::move(mon));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}

struct Usage {
  double cpuMs = 0;
  long voluntary = 0, involuntary = 0;
};

Usage usage(int who) {
  rusage r{};
  ::getrusage(who, &r);
  auto t = [](const timeval& v) { return static_cast<double>(v.tv_sec) * 1000 + static_cast<double>(v.tv_usec) / 1000; };
  return {t(r.ru_utime) + t(r.ru_stime), r.ru_nvcsw, r.ru_nivcsw};
}

int costBench(int seconds) {
  auto mon = open("127.0.0.2", 0);
  if (!mon) return 1;
  const int port = mon->port();
  // The peers' process reads its stdin until we go: a pipe we hold.
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return 1;
  // Nothing but system calls between fork and exec: the monitor's threads
  // run in this process.
  const std::string portText = std::to_string(port);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl("/proc/self/exe", "bench_probe", "answer", portText.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  char buf[16] = {};
  if (::read(out[0], buf, sizeof buf - 1) <= 0 || std::strncmp(buf, "ready", 5) != 0) {
    std::fprintf(stderr, "bench_probe: the peers did not start\n");
    return 1;
  }
  std::map<int64_t, std::string> peers;
  for (int i = 3; i <= 9; ++i) peers[i] = "127.0.0." + std::to_string(i);
  mon->SetPeers(peers);
  // Every peer graded, and the history full, before measuring.
  std::this_thread::sleep_for(9s);
  const double load0 = loadAverage();
  const Usage p0 = usage(RUSAGE_SELF), t0 = usage(RUSAGE_THREAD);
  const auto start = Steady::now();
  size_t worst = 0;
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(1s);
    auto [report, graded] = mon->Report();
    if (!graded || report.Peers.size() != 7) ++worst;
  }
  const Usage p1 = usage(RUSAGE_SELF), t1 = usage(RUSAGE_THREAD);
  const double wall = ms(Steady::now() - start);
  ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);

  const double perMin = 60000.0 / wall;
  const double procCpu = p1.cpuMs - p0.cpuMs, loopCpu = t1.cpuMs - t0.cpuMs;
  std::printf("load average: %.2f at start, %.2f at end; %.1f s measured; reports without all 7 peers: %zu\n", load0,
              loadAverage(), wall / 1000, worst);
  std::printf("%-32s %12s %14s %18s %20s\n", "", "CPU ms", "% of one core", "wake-ups/min", "preempted/min");
  auto row = [&](const char* what, double cpu, long vol, long invol) {
    std::printf("%-32s %12.2f %13.4f%% %18.1f %20.1f\n", what, cpu, 100 * cpu / wall, static_cast<double>(vol) * perMin,
                static_cast<double>(invol) * perMin);
  };
  row("process (monitor + report loop)", procCpu, p1.voluntary - p0.voluntary, p1.involuntary - p0.involuntary);
  row("report loop (main thread)", loopCpu, t1.voluntary - t0.voluntary, t1.involuntary - t0.involuntary);
  row("monitor's two threads", procCpu - loopCpu, (p1.voluntary - p0.voluntary) - (t1.voluntary - t0.voluntary),
      (p1.involuntary - p0.involuntary) - (t1.involuntary - t0.involuntary));
  return 0;
}

int pair(const std::string& ip, const std::string& peer, int seconds) {
  auto mon = open(ip, vln::probe::kPort);
  if (!mon) return 1;
  mon->SetPeers({{1, peer}});
  double sum = 0;
  int n = 0, answered = 0;
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(1s);
    auto [report, graded] = mon->Report();
    if (!graded || report.Peers.empty()) continue;
    const auto& p = report.Peers[0];
    // The first eight seconds after the first answer fill the history.
    if (++answered <= 8) continue;
    std::printf("ping_ms %lld loss %lld level %s\n", static_cast<long long>(p.PingMS), static_cast<long long>(p.Loss),
                p.Level.c_str());
    std::fflush(stdout);
    if (p.Level != "lost") {
      sum += static_cast<double>(p.PingMS);
      ++n;
    }
  }
  if (n == 0) {
    std::printf("no report\n");
    return 1;
  }
  std::printf("mean ping_ms %.3f over %d reports\n", sum / n, n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "relay") return relayBench(argc > 2 ? std::atoi(argv[2]) : 20);
  if (mode == "cost") return costBench(argc > 2 ? std::atoi(argv[2]) : 60);
  if (mode == "answer" && argc > 2) return answer(std::atoi(argv[2]));
  if (mode == "pair" && argc > 4) return pair(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: bench_probe relay [seconds] | cost [seconds] | pair IP PEER SECONDS\n");
  return 2;
}
