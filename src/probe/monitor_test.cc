// The monitor over real sockets on loopback addresses. Its clock is a
// manual one that the test moves: a round of probes happens when the test
// advances time by the interval, and the test's own relay between two
// monitors holds each probe while it moves time on by the delay it wants
// to see measured. Real datagrams, real loops; no waiting for seconds.
#include "probe/monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <set>
#include <thread>

#include "probe/wire.h"
#include "testing/loopback.h"

namespace vln::probe {
namespace {

using namespace std::chrono_literals;
using platform::UdpEndpoint;
using platform::UdpSocket;

using IP = std::array<uint8_t, 4>;
const IP kLoopback{127, 0, 0, 1}, kA{127, 0, 0, 2}, kB{127, 0, 0, 3}, kRelay{127, 0, 0, 4}, kNobody{127, 0, 0, 5}, kStranger{127, 0, 0, 6};

// A socket of the test's with a reader that queues what arrives.
class Inbox {
 public:
  struct Msg {
    std::vector<uint8_t> data;
    UdpEndpoint from;
    std::optional<Datagram> datagram() const { return decode(data.data(), data.size()); }
  };

  static std::unique_ptr<Inbox> open(const IP& ip, uint16_t port) {
    auto s = UdpSocket::open(ip, port);
    if (!s) return nullptr;
    return std::unique_ptr<Inbox>(new Inbox(std::move(*s)));
  }
  ~Inbox() {
    sock_->close();
    reader_.join();
  }

  uint16_t port() const { return sock_->localPort(); }

  void send(const std::vector<uint8_t>& data, const UdpEndpoint& to) {
    ASSERT_TRUE(sock_->sendTo(data.data(), data.size(), to));
  }
  void send(const Datagram& d, const UdpEndpoint& to) {
    auto b = encode(d);
    send(std::vector<uint8_t>(b.begin(), b.end()), to);
  }

  // The next datagram; nothing when none came within a generous limit
  // (the test then fails: something that should have arrived did not).
  std::optional<Msg> next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 20s, [&] { return !queue_.empty(); })) return std::nullopt;
    Msg m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }

 private:
  explicit Inbox(std::unique_ptr<UdpSocket> s) : sock_(std::move(s)) {
    reader_ = std::thread([this] {
      for (;;) {
        uint8_t buf[256];
        UdpEndpoint from;
        auto n = sock_->receiveFrom(buf, sizeof buf, from);
        if (!n) return;
        std::lock_guard lock(mu_);
        queue_.push_back({std::vector<uint8_t>(buf, buf + *n), from});
        cv_.notify_all();
      }
    });
  }

  std::unique_ptr<UdpSocket> sock_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Inbox::Msg> queue_;
};

// Monitor A on 127.0.0.2 probes its peers; monitor B on 127.0.0.3 only
// answers; the relay on 127.0.0.4 stands between them, all on one port.
// A's peer at the relay's address is B behind a path the test controls.
struct Rig {
  ManualClock clock;
  std::unique_ptr<Monitor> a, b;
  std::unique_ptr<Inbox> relay;
  uint16_t port = 0;
  // Why the rig could not be set up.
  std::string why;
  // Time moved since the last round.
  Duration sinceRound{};
  uint32_t syncSeq = 0xab000000;

  explicit Rig(Options opts = {}) {
    opts.clock = &clock;
    // Port 0 picks A's port; the others take the same number on their own
    // addresses, which a busy machine may have taken: try a few.
    for (int attempt = 0; attempt < 20 && !relay; ++attempt) {
      a.reset();
      b.reset();
      auto ma = listen("127.0.0.2", 0, 1s, 6s, opts);
      if (!ma) {
        why = ma.error().text();
        continue;
      }
      port = uint16_t((*ma)->port());
      auto mb = listen("127.0.0.3", port, 1s, 6s, Options{.clock = &clock});
      if (!mb) {
        why = mb.error().text();
        continue;
      }
      a = std::move(*ma);
      b = std::move(*mb);
      relay = Inbox::open(kRelay, port);
      if (!relay) why = "no relay socket on 127.0.0.4:" + std::to_string(port);
    }
  }
  bool ok() const { return a && b && relay; }

  UdpEndpoint atA() const { return {kA, port}; }
  UdpEndpoint atB() const { return {kB, port}; }

  // One probe round: time moves to the next interval and both loops have
  // run their round when this returns.
  bool round() {
    auto [wait, cancel] = with_timeout(background(), 20s);
    CancelGuard g(cancel);
    if (!clock.await_sleepers(2, wait)) return false;
    clock.advance(1s - sinceRound);
    sinceRound = {};
    return clock.await_sleepers(2, wait);
  }
  void advance(Duration d) {
    clock.advance(d);
    sinceRound += d;
  }

  // A's next probe as the relay got it.
  std::optional<Inbox::Msg> probeFromA() {
    auto m = relay->next();
    if (!m || m->from != atA() || !m->datagram() || m->datagram()->kind != kProbe) return std::nullopt;
    return m;
  }

  // B's answer to a probe the relay passes on to it.
  std::optional<Inbox::Msg> askB(const Inbox::Msg& probe) {
    relay->send(probe.data, atB());
    auto m = relay->next();
    if (!m || m->from != atB() || !m->datagram() || m->datagram()->kind != kAnswer ||
        m->datagram()->seq != probe.datagram()->seq) {
      return std::nullopt;
    }
    return m;
  }

  // Returns once A has dealt with everything the relay sent it so far: A
  // reads in order, so its answer to a later probe means it is through.
  bool sync() {
    uint32_t seq = ++syncSeq;
    relay->send(Datagram{kProbe, seq}, atA());
    auto m = relay->next();
    return m && m->from == atA() && m->datagram() == Datagram{kAnswer, seq};
  }

  // A's probe of this round reaches B after `delay` and the answer comes
  // straight back.
  bool answerAfter(Duration delay) {
    auto p = probeFromA();
    if (!p) return false;
    advance(delay);
    auto ans = askB(*p);
    if (!ans) return false;
    relay->send(ans->data, atA());
    return sync();
  }
};

std::vector<int64_t> ids(const protocol::NetReport& r) {
  std::vector<int64_t> out;
  for (const auto& p : r.Peers) out.push_back(p.UserID);
  return out;
}

// Several monitors on one port need sockets on different loopback
// addresses that share a port number and send from their own address
// (REQUIRE_SHARED_PORTS: not under Wine); the single-socket tests on
// 127.0.0.1 below run everywhere.

TEST(ProbeMonitor, AnswersWithin40msAreGood) {
  REQUIRE_SHARED_PORTS();
  Rig rig;
  ASSERT_TRUE(rig.ok()) << rig.why;
  rig.a->SetPeers({{7, "127.0.0.4"}});
  for (int i = 1; i <= 12; ++i) {
    ASSERT_TRUE(rig.round()) << i;
    ASSERT_TRUE(rig.answerAfter(40ms)) << i;
  }
  std::vector<std::string> asked;
  auto [r, ok] = rig.a->Report([&](const std::string& ip) {
    asked.push_back(ip);
    return true;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.Level, "good");
  EXPECT_EQ(r.PingMS, 40);
  EXPECT_EQ(r.Loss, 0);
  ASSERT_EQ(r.Peers.size(), 1u);
  EXPECT_EQ(r.Peers[0], (protocol::PeerNet{.UserID = 7, .PingMS = 40, .Loss = 0, .Relayed = true, .Level = "good"}));
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.4"});
  // Without the relay test the path counts as direct.
  auto [plain, ok2] = rig.a->Report();
  ASSERT_TRUE(ok2);
  EXPECT_FALSE(plain.Peers[0].Relayed);
  // B has no peers: it answers but reports nothing.
  EXPECT_FALSE(rig.b->Report().second);
}

TEST(ProbeMonitor, LostProbesGradeTheLoss) {
  struct Case {
    std::set<int> dropped;
    int64_t loss;
    const char* level;
  };
  for (const Case& c : {Case{{3}, 10, "fair"}, Case{{3, 9}, 20, "weak"}}) {
    REQUIRE_SHARED_PORTS();
    Rig rig;
    ASSERT_TRUE(rig.ok()) << rig.why;
    rig.a->SetPeers({{7, "127.0.0.4"}});
    for (int i = 1; i <= 12; ++i) {
      ASSERT_TRUE(rig.round()) << i;
      if (c.dropped.contains(i)) {
        ASSERT_TRUE(rig.probeFromA()) << i;  // and never passed on
      } else {
        ASSERT_TRUE(rig.answerAfter(40ms)) << i;
      }
    }
    // At 12.04 s the probes of 1..10 s count.
    auto [r, ok] = rig.a->Report();
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.Loss, c.loss);
    EXPECT_EQ(r.Level, c.level);
    EXPECT_EQ(r.PingMS, 40);
  }
}

TEST(ProbeMonitor, SilentPeerIsLostAfterSixSecondsKeepingItsPing) {
  REQUIRE_SHARED_PORTS();
  Rig rig;
  ASSERT_TRUE(rig.ok()) << rig.why;
  rig.a->SetPeers({{7, "127.0.0.4"}});
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(rig.round());
    ASSERT_TRUE(rig.answerAfter(40ms));
  }
  // The last answer came at 3.04 s; B falls silent.
  for (int i = 4; i <= 9; ++i) {
    ASSERT_TRUE(rig.round());
    ASSERT_TRUE(rig.probeFromA());
  }
  auto [before, ok] = rig.a->Report();  // 9 s: silent for 5.96 s
  ASSERT_TRUE(ok);
  EXPECT_NE(before.Level, "lost");
  rig.advance(40ms);
  auto [after, ok2] = rig.a->Report();
  ASSERT_TRUE(ok2);
  EXPECT_EQ(after.Level, "lost");
  EXPECT_EQ(after.PingMS, 40);
  EXPECT_EQ(after.Peers[0].Level, "lost");
}

TEST(ProbeMonitor, PeerThatNeverAnswersIsLost) {
  REQUIRE_SHARED_PORTS();
  Rig rig;
  ASSERT_TRUE(rig.ok()) << rig.why;
  // Nobody listens there.
  rig.a->SetPeers({{5, "127.0.0.5"}});
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(rig.round());
    auto [r, ok] = rig.a->Report();
    EXPECT_FALSE(ok) << i;
    EXPECT_EQ(r, protocol::NetReport{}) << i;
  }
  ASSERT_TRUE(rig.round());
  auto [r, ok] = rig.a->Report();
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.Level, "lost");
  EXPECT_EQ(r.PingMS, 0);
  EXPECT_EQ(r.Loss, 100);
  EXPECT_EQ(ids(r), std::vector<int64_t>{5});
}

TEST(ProbeMonitor, IgnoresDuplicateLateAndForeignAnswers) {
  REQUIRE_SHARED_PORTS();
  Rig rig;
  ASSERT_TRUE(rig.ok()) << rig.why;
  auto stranger = Inbox::open(kStranger, 0);
  ASSERT_TRUE(stranger);
  rig.a->SetPeers({{7, "127.0.0.4"}});

  // Round 1: answered after 40 ms, then the same answer again 500 ms later.
  ASSERT_TRUE(rig.round());
  auto p1 = rig.probeFromA();
  ASSERT_TRUE(p1);
  rig.advance(40ms);
  auto a1 = rig.askB(*p1);
  ASSERT_TRUE(a1);
  rig.relay->send(a1->data, rig.atA());
  ASSERT_TRUE(rig.sync());
  rig.advance(500ms);
  rig.relay->send(a1->data, rig.atA());
  ASSERT_TRUE(rig.sync());
  EXPECT_EQ(rig.a->Report().first.PingMS, 40);

  // Round 2: an answer from another address, however right its number,
  // is not the peer's; the peer's own after 40 ms is.
  ASSERT_TRUE(rig.round());
  auto p2 = rig.probeFromA();
  ASSERT_TRUE(p2);
  rig.advance(10ms);
  stranger->send(Datagram{kAnswer, p2->datagram()->seq}, rig.atA());
  ASSERT_TRUE(rig.sync());  // (the stranger's datagram left first)
  rig.advance(30ms);
  auto a2 = rig.askB(*p2);
  ASSERT_TRUE(a2);
  rig.relay->send(a2->data, rig.atA());
  ASSERT_TRUE(rig.sync());
  EXPECT_EQ(rig.a->Report().first.PingMS, 40);

  // Round 3: the answer is held until its probe has been forgotten (more
  // than 12 s); the rounds between are answered in 40 ms.
  ASSERT_TRUE(rig.round());
  auto p3 = rig.probeFromA();
  ASSERT_TRUE(p3);
  auto a3 = rig.askB(*p3);
  ASSERT_TRUE(a3);
  for (int i = 4; i <= 16; ++i) {
    ASSERT_TRUE(rig.round());
    ASSERT_TRUE(rig.answerAfter(40ms));
  }
  rig.relay->send(a3->data, rig.atA());
  ASSERT_TRUE(rig.sync());
  auto [r, ok] = rig.a->Report();
  ASSERT_TRUE(ok);
  EXPECT_EQ(r.PingMS, 40);  // a 13-second round trip would show
  EXPECT_EQ(r.Level, "good");
}

TEST(ProbeMonitor, AnswersAnyoneAndIgnoresMalformedDatagrams) {
  ManualClock clock;
  auto a = listen("127.0.0.1", 0, 1s, 6s, Options{.clock = &clock});
  ASSERT_TRUE(a) << a.error().text();
  const UdpEndpoint atA{kLoopback, uint16_t((*a)->port())};
  auto stranger = Inbox::open(kLoopback, 0);
  ASSERT_TRUE(stranger);
  auto good = encode({kProbe, 77});
  std::vector<uint8_t> ten(good.begin(), good.end());
  ten.push_back(0);
  std::vector<uint8_t> magic(good.begin(), good.end());
  magic[3] = 'Q';
  std::vector<uint8_t> kind(good.begin(), good.end());
  kind[4] = 3;
  std::vector<uint8_t> answer(good.begin(), good.end());
  answer[4] = kAnswer;
  std::vector<uint8_t> big(good.begin(), good.end());
  big.resize(100, 0);  // a probe followed by more: cut, then too long
  for (const auto& d : {ten, magic, kind, answer, big}) stranger->send(d, atA);
  stranger->send(Datagram{kProbe, 78}, atA);
  // The stranger is no peer: its one well-formed probe is answered, the
  // rest got nothing (their answers would have come first).
  auto m = stranger->next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, atA);
  EXPECT_EQ(m->data.size(), kDatagramSize);
  EXPECT_EQ(m->datagram(), (Datagram{kAnswer, 78}));
  EXPECT_FALSE((*a)->Report().second);
}

TEST(ProbeMonitor, MeasuresItselfOverOneSocket) {
  // A peer at the monitor's own address: its probes come back to its own
  // receive loop, which answers them and then takes the answers. The whole
  // path with one socket, on the real clock.
  auto a = listen("127.0.0.1", 0, 10ms, 6s);
  ASSERT_TRUE(a) << a.error().text();
  (*a)->SetPeers({{4, "127.0.0.1"}});
  auto [wait, cancel] = with_timeout(background(), 30s);
  CancelGuard g(cancel);
  std::pair<protocol::NetReport, bool> r;
  while (!wait.done()) {
    r = (*a)->Report();
    if (r.second) break;
    wait.wait_for(5ms);
  }
  ASSERT_TRUE(r.second);
  EXPECT_EQ(ids(r.first), std::vector<int64_t>{4});
  EXPECT_GE(r.first.PingMS, 1);
  EXPECT_LT(r.first.PingMS, 6000);
  EXPECT_NE(r.first.Level, "lost");
}

TEST(ProbeMonitor, SequenceNumbersAreSharedAndWrap) {
  REQUIRE_SHARED_PORTS();
  Rig rig(Options{.seq = 4294967293u});
  ASSERT_TRUE(rig.ok()) << rig.why;
  // Two users behind the same address: one number each per round.
  rig.a->SetPeers({{9, "127.0.0.4"}, {3, "127.0.0.4"}});
  std::vector<uint32_t> seen;
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(rig.round());
    auto first = rig.probeFromA(), second = rig.probeFromA();
    ASSERT_TRUE(first && second);
    seen.push_back(first->datagram()->seq);
    seen.push_back(second->datagram()->seq);
    // The first one sent is answered after 20 ms, the other after 50 ms.
    rig.advance(20ms);
    auto ans = rig.askB(*first);
    ASSERT_TRUE(ans);
    rig.relay->send(ans->data, rig.atA());
    ASSERT_TRUE(rig.sync());
    rig.advance(30ms);
    ans = rig.askB(*second);
    ASSERT_TRUE(ans);
    rig.relay->send(ans->data, rig.atA());
    ASSERT_TRUE(rig.sync());
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 4294967294u, 4294967295u}));
  auto [r, ok] = rig.a->Report();
  ASSERT_TRUE(ok);
  // Ascending user ids; each peer took the answers to its own numbers.
  // User 3 comes first in the round, so its probes are the ones answered
  // after 20 ms.
  EXPECT_EQ(ids(r), (std::vector<int64_t>{3, 9}));
  EXPECT_EQ(r.Peers[0].PingMS, 20);
  EXPECT_EQ(r.Peers[1].PingMS, 50);
  EXPECT_EQ(r.Peers[0].Level, "good");
  EXPECT_EQ(r.Peers[1].Level, "good");
}

TEST(ProbeMonitor, SetPeersKeepsReplacesAndForgets) {
  REQUIRE_SHARED_PORTS();
  Rig rig;
  ASSERT_TRUE(rig.ok()) << rig.why;
  rig.a->SetPeers({{7, "127.0.0.4"}});
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(rig.round());
    ASSERT_TRUE(rig.answerAfter(40ms));
  }
  // The same map, another spelling of the address, or an extra entry that
  // is no address: the peer keeps its history.
  rig.a->SetPeers({{7, "127.0.0.4"}});
  rig.a->SetPeers({{7, "::ffff:127.0.0.4"}});
  rig.a->SetPeers({{7, "127.0.0.4"}, {8, "not an address"}, {10, ""}});
  auto [kept, ok] = rig.a->Report();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ids(kept), std::vector<int64_t>{7});
  EXPECT_EQ(kept.PingMS, 40);

  // A new address starts over: not graded until it answers.
  rig.a->SetPeers({{7, "127.0.0.5"}});
  EXPECT_FALSE(rig.a->Report().second);
  // Back to the relay's address: still a new peer, history gone.
  rig.a->SetPeers({{7, "127.0.0.4"}});
  EXPECT_FALSE(rig.a->Report().second);

  // Another user at that address replaces user 7 and starts empty.
  rig.a->SetPeers({{9, "127.0.0.4"}});
  EXPECT_FALSE(rig.a->Report().second);
  ASSERT_TRUE(rig.round());
  ASSERT_TRUE(rig.answerAfter(70ms));
  auto [fresh, ok2] = rig.a->Report();
  ASSERT_TRUE(ok2);
  EXPECT_EQ(ids(fresh), std::vector<int64_t>{9});
  EXPECT_EQ(fresh.PingMS, 70);  // nothing of user 7's 40 ms

  // No peers: nothing reported and nothing probed.
  rig.a->SetPeers({});
  EXPECT_FALSE(rig.a->Report().second);
  ASSERT_TRUE(rig.round());
  ASSERT_TRUE(rig.sync());  // the first thing the relay got was the answer
}

TEST(ProbeMonitor, TwoMonitorsMeasureEachOtherOnTheRealClock) {
  REQUIRE_SHARED_PORTS();
  // Short rounds so that answers come quickly; the monitors time
  // themselves.
  std::unique_ptr<Monitor> a, b;
  for (int attempt = 0; attempt < 20 && !b; ++attempt) {
    auto ma = listen("127.0.0.2", 0, 10ms, 6s);
    if (!ma) continue;
    auto mb = listen("127.0.0.3", (*ma)->port(), 10ms, 6s);
    if (!mb) continue;
    a = std::move(*ma);
    b = std::move(*mb);
  }
  ASSERT_TRUE(a && b);
  a->SetPeers({{2, "127.0.0.3"}});
  b->SetPeers({{1, "127.0.0.2"}});
  auto relayed = [](const std::string& ip) { return ip == "127.0.0.3"; };
  auto [wait, cancel] = with_timeout(background(), 30s);
  CancelGuard g(cancel);
  std::pair<protocol::NetReport, bool> ra, rb;
  while (!wait.done()) {
    ra = a->Report(relayed);
    rb = b->Report(relayed);
    if (ra.second && rb.second) break;
    wait.wait_for(5ms);
  }
  ASSERT_TRUE(ra.second && rb.second);
  EXPECT_EQ(ids(ra.first), std::vector<int64_t>{2});
  EXPECT_EQ(ids(rb.first), std::vector<int64_t>{1});
  EXPECT_TRUE(ra.first.Peers[0].Relayed);
  EXPECT_FALSE(rb.first.Peers[0].Relayed);
  for (const auto* r : {&ra.first, &rb.first}) {
    // A measured loopback round trip: at least the 1-ms floor, and short of
    // the silence that would make the peer lost.
    EXPECT_GE(r->PingMS, 1);
    EXPECT_LT(r->PingMS, 6000);
    EXPECT_NE(r->Level, "lost");
    EXPECT_EQ(r->Level, r->Peers[0].Level);
  }
  a->Close();
  b->Close();
}

TEST(ProbeMonitor, CloseEndsBothLoopsAndGivesThePortBack) {
  ManualClock clock;  // never moves: the probe loop waits for a round
  auto m = listen("127.0.0.2", 0, 1s, 6s, Options{.clock = &clock});
  ASSERT_TRUE(m) << m.error().text();
  int port = (*m)->port();
  (*m)->SetPeers({{1, "127.0.0.3"}});
  auto [wait, cancel] = with_timeout(background(), 20s);
  CancelGuard g(cancel);
  ASSERT_TRUE(clock.await_sleepers(1, wait));
  // From two threads at once, then once more: every call returns with both
  // loops ended.
  std::thread other([&] { (*m)->Close(); });
  (*m)->Close();
  other.join();
  (*m)->Close();
  EXPECT_EQ(clock.sleepers(), 0u);
  auto again = UdpSocket::open(kA, uint16_t(port));
  EXPECT_TRUE(again) << again.error().text();
  // The monitor still answers questions about what it knew.
  (*m)->SetPeers({});
  EXPECT_FALSE((*m)->Report().second);
  // A monitor on the real clock between rounds of an hour closes at once
  // too (the test would hang otherwise); so does one that is destroyed.
  auto slow = listen("127.0.0.2", 0, 1h, 6s);
  ASSERT_TRUE(slow) << slow.error().text();
  (*slow)->Close();
  auto dropped = listen("127.0.0.2", 0, 1h, 6s);
  ASSERT_TRUE(dropped);
  dropped->reset();
}

TEST(ProbeMonitor, ListenErrors) {
  auto bad = listen("10.1.0", 0, 1s, 6s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "ParseAddr(\"10.1.0\"): not an IP address");
  auto v6 = listen("::1", 0, 1s, 6s);
  ASSERT_FALSE(v6);
  EXPECT_EQ(v6.error().text(), "listen udp4 [::1]:0: non-IPv4 address");
  auto range = listen("127.0.0.2", 70000, 1s, 6s);
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error().text(), "listen udp4 127.0.0.2:70000: invalid port");
  auto first = listen("127.0.0.2", 0, 1s, 6s);
  ASSERT_TRUE(first);
  int port = (*first)->port();
  auto second = listen("127.0.0.2", port, 1s, 6s);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text().rfind("listen udp4 127.0.0.2:" + std::to_string(port) + ": bind: ", 0), 0u)
      << second.error().text();
}

}  // namespace
}  // namespace vln::probe
