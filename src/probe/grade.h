// What the monitor knows of one peer, and how that history becomes a grade.
// Everything here is a pure function of the history and the moment asked
// about, so the grading is tested without sockets or waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "probe/addr.h"
#include "protocol/records.h"

namespace vln::probe {

// Levels, in rising order of badness.
inline constexpr const char* kGood = "good";
inline constexpr const char* kFair = "fair";
inline constexpr const char* kWeak = "weak";
inline constexpr const char* kLost = "lost";

// 0 for "good" up to 3 for "lost"; -1 for any other text.
int levelRank(const std::string& level);

// Round-trip times kept per peer.
inline constexpr size_t kRTTHistory = 8;

// The spans the monitor works with, all derived from the probe interval and
// the silence after which a peer is lost.
struct Timing {
  Duration interval;
  Duration lostAfter;
  // Span over which loss is counted: ten probe rounds.
  Duration window;
  // A probe younger than this is not yet counted as lost or answered: two
  // rounds, time enough for its answer to come back.
  Duration grace;

  static Timing of(Duration interval, Duration lostAfter) {
    return Timing{interval, lostAfter, 10 * interval, 2 * interval};
  }
};

struct Peer {
  Addr ip;
  SystemTime added;
  // Probes sent and not (yet) answered: sequence number -> send time.
  std::map<uint32_t, SystemTime> sent;
  // Probes answered; the value stays the send time.
  std::map<uint32_t, SystemTime> answered;
  // The last kRTTHistory round-trip times, oldest first.
  std::deque<Duration> rtts;
  std::optional<SystemTime> lastReply;

  // Records probe seq as sent now and forgets probes (answered or not) sent
  // more than grace + window before now: they no longer count for anything.
  void probed(uint32_t seq, SystemTime now, const Timing& t);
  // Records the answer to probe seq arriving now. False (nothing changes)
  // when seq is not waiting for an answer: unknown, already answered or
  // forgotten.
  bool answer(uint32_t seq, SystemTime now);
};

// The grade of one peer at now; nothing while it has never answered and was
// added less than lostAfter ago. UserID and Relayed are left for the caller.
std::optional<protocol::PeerNet> peerNet(const Peer& p, SystemTime now, const Timing& t);

// The report over graded peers (in the order given): the worst level, the
// mean of the pings above zero, the largest loss. Empty with no peers.
protocol::NetReport summarize(std::vector<protocol::PeerNet> peers);

}  // namespace vln::probe
