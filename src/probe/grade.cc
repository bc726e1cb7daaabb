#include "probe/grade.h"

namespace vln::probe {

int levelRank(const std::string& level) {
  if (level == kGood) return 0;
  if (level == kFair) return 1;
  if (level == kWeak) return 2;
  if (level == kLost) return 3;
  return -1;
}

void Peer::probed(uint32_t seq, SystemTime now, const Timing& t) {
  sent[seq] = now;
  const SystemTime oldest = now - (t.grace + t.window);
  std::erase_if(sent, [&](const auto& e) { return e.second < oldest; });
  std::erase_if(answered, [&](const auto& e) { return e.second < oldest; });
}

bool Peer::answer(uint32_t seq, SystemTime now) {
  auto it = sent.find(seq);
  if (it == sent.end()) return false;
  const SystemTime at = it->second;
  sent.erase(it);
  answered[seq] = at;
  rtts.push_back(now - at);
  while (rtts.size() > kRTTHistory) rtts.pop_front();
  lastReply = now;
  return true;
}

std::optional<protocol::PeerNet> peerNet(const Peer& p, SystemTime now, const Timing& t) {
  using std::chrono::milliseconds;
  int64_t ping = 0;
  if (!p.rtts.empty()) {
    Duration sum{};
    for (Duration d : p.rtts) sum += d;
    Duration mean = sum / static_cast<int64_t>(p.rtts.size());
    ping = std::max<int64_t>(1, std::chrono::duration_cast<milliseconds>(mean).count());
  }

  // Probes older than grace and not older than grace + window.
  int64_t counted = 0, lost = 0;
  auto inWindow = [&](SystemTime at) {
    Duration age = now - at;
    return age > t.grace && age <= t.grace + t.window;
  };
  for (const auto& [seq, at] : p.sent) {
    if (inWindow(at)) {
      ++counted;
      ++lost;
    }
  }
  for (const auto& [seq, at] : p.answered) {
    if (inWindow(at)) ++counted;
  }
  int64_t loss = counted == 0 ? 0 : lost * 100 / counted;

  Duration silence = now - p.lastReply.value_or(p.added);
  protocol::PeerNet n{.PingMS = ping, .Loss = loss};
  if (silence >= t.lostAfter) {
    n.Level = kLost;
  } else if (p.rtts.empty()) {
    return std::nullopt;
  } else if (loss >= 20 || ping >= 250) {
    n.Level = kWeak;
  } else if (loss >= 5 || ping >= 130) {
    n.Level = kFair;
  } else {
    n.Level = kGood;
  }
  return n;
}

protocol::NetReport summarize(std::vector<protocol::PeerNet> peers) {
  protocol::NetReport r;
  if (peers.empty()) return r;
  int worst = -1;
  int64_t pingSum = 0, pinged = 0;
  for (const auto& p : peers) {
    // The first peer of the worst level names it (all share the text).
    if (int rank = levelRank(p.Level); rank > worst) {
      worst = rank;
      r.Level = p.Level;
    }
    if (p.PingMS > 0) {
      pingSum += p.PingMS;
      ++pinged;
    }
    r.Loss = std::max(r.Loss, p.Loss);
  }
  r.PingMS = pinged == 0 ? 0 : pingSum / pinged;
  r.Peers = std::move(peers);
  return r;
}

}  // namespace vln::probe
