#include "probe/monitor.h"

#include <algorithm>
#include <vector>

#include "base/quote.h"
#include "platform/thread.h"
#include "probe/wire.h"

namespace vln::probe {
namespace {

using namespace std::chrono_literals;

// Round trips are differences of two readings, so they must come from a
// clock that never jumps; its readings are only compared with each other.
class MonotonicClock : public Clock {
 public:
  SystemTime now() const override {
    return SystemTime(
        std::chrono::duration_cast<SystemTime::duration>(std::chrono::steady_clock::now().time_since_epoch()));
  }
  bool sleep(const Context& ctx, Duration d) override { return !ctx.wait_for(d); }
  TimerHandle after(Duration d, std::function<void()> fn) override { return real_clock().after(d, std::move(fn)); }
};

Clock& monotonicClock() {
  static MonotonicClock* clock = new MonotonicClock;
  return *clock;
}

}  // namespace

Result<std::unique_ptr<Monitor>> listen(const std::string& ip, int port, Duration interval, Duration lostAfter,
                                        const Options& options) {
  auto addr = parseAddr(ip);
  if (!addr) return fail("ParseAddr(" + quote(ip) + "): not an IP address");
  if (!addr->v4) return fail("listen udp4 [" + addr->text() + "]:" + std::to_string(port) + ": non-IPv4 address");
  if (port < 0 || port > 65535) return fail("listen udp4 " + ip + ":" + std::to_string(port) + ": invalid port");
  auto conn = platform::UdpSocket::open(addr->ipv4(), uint16_t(port));
  if (!conn) return fail(conn.error());
  auto m = std::unique_ptr<Monitor>(
      new Monitor(std::move(*conn), Timing::of(interval, lostAfter),
                  options.clock ? *options.clock : monotonicClock(), options.seq));
  Monitor* self = m.get();
  self->tasks_.go([self] { self->receiveLoop(); });
  self->tasks_.go([self] { self->probeLoop(); });
  return m;
}

Monitor::Monitor(std::unique_ptr<platform::UdpSocket> conn, Timing timing, Clock& clock, uint32_t seq)
    : conn_(std::move(conn)), port_(conn_->localPort()), timing_(timing), clock_(clock), seq_(seq) {
  std::tie(done_, cancel_) = with_cancel(background());
}

Monitor::~Monitor() { Close(); }

void Monitor::Close() {
  std::call_once(once_, [this] {
    cancel_();
    conn_->close();
    tasks_.wait();
    // Both loops have ended: nothing reads or writes the socket any more,
    // so the port can go back to the system now rather than later.
    conn_.reset();
  });
}

void Monitor::SetPeers(const std::map<int64_t, std::string>& peers) {
  std::lock_guard lock(mu_);
  // A text that names the same address as the stored one keeps the peer,
  // whatever its spelling ("::FFFF:10.0.0.1" is 10.0.0.1): only a new
  // address starts a new history.
  std::erase_if(peers_, [&](const auto& e) {
    auto it = peers.find(e.first);
    if (it == peers.end()) return true;
    auto addr = parseAddr(it->second);
    return !addr || *addr != e.second.ip;
  });
  const SystemTime now = clock_.now();
  for (const auto& [id, text] : peers) {
    if (peers_.contains(id)) continue;
    auto addr = parseAddr(text);
    if (!addr) continue;
    Peer p;
    p.ip = *addr;
    p.added = now;
    peers_.emplace(id, std::move(p));
  }
}

std::pair<protocol::NetReport, bool> Monitor::Report(const std::function<bool(const std::string&)>& relayed) {
  std::vector<protocol::PeerNet> graded;
  std::vector<std::string> addrs;
  {
    std::lock_guard lock(mu_);
    const SystemTime now = clock_.now();
    for (const auto& [id, p] : peers_) {
      auto n = peerNet(p, now, timing_);
      if (!n) continue;
      n->UserID = id;
      graded.push_back(std::move(*n));
      addrs.push_back(p.ip.text());
    }
  }
  if (graded.empty()) return {protocol::NetReport{}, false};
  // The relay question may go to the overlay engine and take a while; the
  // receive loop must not wait for it to stamp answers, so it is asked
  // with the lock released.
  if (relayed) {
    for (size_t i = 0; i < graded.size(); ++i) graded[i].Relayed = relayed(addrs[i]);
  }
  return {summarize(std::move(graded)), true};
}

void Monitor::probeLoop() {
  platform::nameThread("vln-probe-send");
  while (clock_.sleep(done_, timing_.interval)) {
    std::lock_guard lock(mu_);
    const SystemTime now = clock_.now();
    for (auto& [id, p] : peers_) {
      ++seq_;  // wraps from 4294967295 to 0
      p.probed(seq_, now, timing_);
      // An IPv6 peer cannot be reached from this IPv4 socket; like any
      // failed send, its probes simply count as lost.
      if (!p.ip.v4) continue;
      auto bytes = encode(Datagram{kProbe, seq_});
      (void)conn_->sendTo(bytes.data(), bytes.size(), platform::UdpEndpoint{p.ip.ipv4(), uint16_t(port_)});
    }
  }
}

void Monitor::receiveLoop() {
  platform::nameThread("vln-probe-recv");
  uint8_t buf[kReceiveBuffer];
  for (;;) {
    platform::UdpEndpoint from;
    auto n = conn_->receiveFrom(buf, sizeof buf, from);
    if (!n) {
      if (done_.done()) return;
      // A lasting error must not spin a core; the loop reads again soon.
      done_.wait_for(10ms);
      continue;
    }
    auto d = decode(buf, *n);
    if (!d) continue;
    if (d->kind == kProbe) {
      buf[4] = kAnswer;
      (void)conn_->sendTo(buf, kDatagramSize, from);
    } else if (d->kind == kAnswer) {
      // Stamped before waiting for the lock, which the probe loop may hold
      // while it sends.
      const SystemTime now = clock_.now();
      Addr sender;
      std::copy(from.ip.begin(), from.ip.end(), sender.bytes.begin());
      std::lock_guard lock(mu_);
      for (auto& [id, p] : peers_) {
        if (p.ip == sender && p.answer(d->seq, now)) break;
      }
    }
  }
}

}  // namespace vln::probe
