#include "probe/grade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace vln::probe {
namespace {

using namespace std::chrono_literals;
using protocol::NetReport;
using protocol::PeerNet;

const Timing kTiming = Timing::of(1s, 6s);
const SystemTime T0 = SystemTime{} + std::chrono::hours(24 * 365 * 40);

// One probe of a history: sent `at` after the peer was added, answered
// `rtt` later (never when absent).
struct Probe {
  Duration at;
  std::optional<Duration> rtt;
};

// Probes once per `every`, starting one `every` after the peer was added,
// answered after rtt except those whose 1-based round is in lost.
std::vector<Probe> rounds(int n, Duration rtt, std::set<int> lost = {}, Duration every = 1s) {
  std::vector<Probe> out;
  for (int k = 1; k <= n; ++k) {
    out.push_back({k * every, lost.contains(k) ? std::nullopt : std::optional<Duration>(rtt)});
  }
  return out;
}

std::vector<Probe> concat(std::vector<Probe> a, const std::vector<Probe>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The peer as the monitor would hold it at T0 + now: the sends and answers
// up to that moment replayed in time order through the peer's own
// bookkeeping (sends first at equal times).
Peer replay(const std::vector<Probe>& probes, Duration now) {
  Peer p;
  p.added = T0;
  // (time, 0 = send / 1 = answer, sequence number)
  std::vector<std::tuple<Duration, int, uint32_t>> events;
  for (size_t i = 0; i < probes.size(); ++i) {
    uint32_t seq = uint32_t(i + 1);
    events.emplace_back(probes[i].at, 0, seq);
    if (probes[i].rtt) events.emplace_back(probes[i].at + *probes[i].rtt, 1, seq);
  }
  std::sort(events.begin(), events.end());
  for (const auto& [at, kind, seq] : events) {
    if (at > now) break;
    if (kind == 0) {
      p.probed(seq, T0 + at, kTiming);
    } else {
      p.answer(seq, T0 + at);
    }
  }
  return p;
}

struct Want {
  int64_t ping;
  int64_t loss;
  const char* level;
};

TEST(ProbeGrade, Table) {
  struct Case {
    const char* name;
    std::vector<Probe> probes;
    Duration now;
    std::optional<Want> want;  // nothing: not graded
  };
  const Case cases[] = {
      {"just added", {}, 0s, std::nullopt},
      {"never answered, 5.999 s", rounds(5, 40ms, {1, 2, 3, 4, 5}), 5999ms, std::nullopt},
      // Probes at 1..6 s; at 6 s those older than 2 s (1, 2, 3) count.
      {"never answered, 6 s", rounds(6, 40ms, {1, 2, 3, 4, 5, 6}), 6s, Want{0, 100, kLost}},
      {"never answered, nothing sent yet", {}, 7s, Want{0, 0, kLost}},
      {"first answer", rounds(1, 40ms), 1040ms, Want{40, 0, kGood}},
      // At 12.04 s the probes of 1..10 s are the counted ten.
      {"all answered in 40 ms", rounds(12, 40ms), 12040ms, Want{40, 0, kGood}},
      {"one of ten lost", rounds(12, 40ms, {3}), 12040ms, Want{40, 10, kFair}},
      {"two of ten lost", rounds(12, 40ms, {3, 9}), 12040ms, Want{40, 20, kWeak}},
      {"ping 129 ms", rounds(12, 129ms), 12129ms, Want{129, 0, kGood}},
      {"ping 130 ms", rounds(12, 130ms), 12130ms, Want{130, 0, kFair}},
      {"ping 249 ms", rounds(12, 249ms), 12249ms, Want{249, 0, kFair}},
      {"ping 250 ms", rounds(12, 250ms), 12250ms, Want{250, 0, kWeak}},
      {"ping 250 ms and a lost probe", rounds(12, 250ms, {5}), 12250ms, Want{250, 10, kWeak}},
      {"mean below 1 ms reports 1", rounds(12, 300us), 12001ms, Want{1, 0, kGood}},
      {"same-instant answers report 1", rounds(3, 0ms), 3s, Want{1, 0, kGood}},
      {"mean truncated", concat(rounds(1, 1ms), {{2s, 2ms}}), 2002ms, Want{1, 0, kGood}},
      {"mean of 40 and 259 ms is 149", concat(rounds(1, 40ms), {{2s, 259ms}}), 2259ms, Want{149, 0, kFair}},
      // Half-second probes put twenty in the window: one lost is 5 %.
      {"loss 5 % is fair", rounds(30, 10ms, {7}, 500ms), 15010ms, Want{10, 5, kFair}},
      // 4 lost of the 20 counted probes: 20 %.
      {"loss 20 % is weak", rounds(30, 10ms, {7, 9, 11, 13}, 500ms), 15010ms, Want{10, 20, kWeak}},
      // 3 of 20: 15 %.
      {"loss 15 % is fair", rounds(30, 10ms, {7, 9, 11}, 500ms), 15010ms, Want{10, 15, kFair}},
      // Probes every 0.4 s: the 25 of 4.4..14 s count at 16.01 s; 1 lost is 4 %.
      {"loss 4 % is good", rounds(40, 10ms, {20}, 400ms), 16010ms, Want{10, 4, kGood}},
      // Probes younger than the grace are not counted yet, answered or not.
      {"unanswered young probes", rounds(12, 40ms, {11, 12}), 12900ms, Want{40, 0, kGood}},
      // Answers stopped after the third round: lost 6 s after the last.
      {"silent 5.999 s", rounds(9, 40ms, {4, 5, 6, 7, 8, 9}), 9039ms, Want{40, 57, kWeak}},
      {"silent 6 s keeps the last ping", rounds(9, 40ms, {4, 5, 6, 7, 8, 9}), 9040ms, Want{40, 57, kLost}},
      {"silent long ago", rounds(30, 40ms, {}), 45s, Want{40, 0, kLost}},
      // The two early losses leave the window as time goes on.
      {"early losses counted", rounds(15, 40ms, {1, 2}), 12040ms, Want{40, 20, kWeak}},
      {"early losses left the window", rounds(15, 40ms, {1, 2}), 15040ms, Want{40, 0, kGood}},
      // Only the last eight round trips make the ping.
      {"old slow answers forgotten", concat(rounds(4, 300ms), {{5s, 40ms}, {6s, 40ms}, {7s, 40ms}, {8s, 40ms},
                                                              {9s, 40ms}, {10s, 40ms}, {11s, 40ms}, {12s, 40ms}}),
       12040ms, Want{40, 0, kGood}},
      {"one slow answer among eight", concat(rounds(5, 40ms), {{6s, 40ms}, {7s, 40ms}, {8s, 1000ms}}), 9s,
       Want{160, 0, kFair}},
  };
  for (const auto& c : cases) {
    auto got = peerNet(replay(c.probes, c.now), T0 + c.now, kTiming);
    if (!c.want) {
      EXPECT_FALSE(got) << c.name << ": graded " << got->Level;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->PingMS, c.want->ping) << c.name;
    EXPECT_EQ(got->Loss, c.want->loss) << c.name;
    EXPECT_EQ(got->Level, c.want->level) << c.name;
    EXPECT_EQ(got->UserID, 0) << c.name;
    EXPECT_FALSE(got->Relayed) << c.name;
  }
}

TEST(ProbeGrade, AnswersAreTakenOnceAndOnlyForWaitingProbes) {
  Peer p;
  p.added = T0;
  p.probed(7, T0 + 1s, kTiming);
  EXPECT_FALSE(p.answer(8, T0 + 1040ms));  // never sent
  EXPECT_FALSE(p.lastReply);
  EXPECT_TRUE(p.answer(7, T0 + 1040ms));
  EXPECT_FALSE(p.answer(7, T0 + 1500ms));  // duplicate
  ASSERT_EQ(p.rtts.size(), 1u);
  EXPECT_EQ(p.rtts[0], 40ms);
  EXPECT_EQ(p.lastReply, T0 + 1040ms);
  EXPECT_EQ(p.answered.at(7), T0 + 1s);  // the send time stays
  EXPECT_TRUE(p.sent.empty());

  // A probe forgotten after 12 s cannot be answered any more.
  p.probed(9, T0 + 2s, kTiming);
  p.probed(10, T0 + 14001ms, kTiming);
  EXPECT_FALSE(p.sent.contains(9));
  EXPECT_FALSE(p.answered.contains(7));
  EXPECT_FALSE(p.answer(9, T0 + 14002ms));
  EXPECT_EQ(p.rtts.size(), 1u);
}

TEST(ProbeGrade, KeepsTwelveSecondsOfProbesAndEightRoundTrips) {
  Peer p = replay(rounds(40, 20ms, {35, 36}), 40s);
  // Sent at 28..40 s: not older than 12 s; 40 s still waits.
  EXPECT_EQ(p.sent.size() + p.answered.size(), 13u);
  EXPECT_EQ(p.sent.size(), 3u);
  EXPECT_EQ(p.rtts.size(), kRTTHistory);
  // Exactly 12 s old stays.
  Peer edge;
  edge.probed(1, T0, kTiming);
  edge.probed(2, T0 + 12s, kTiming);
  EXPECT_TRUE(edge.sent.contains(1));
  edge.probed(3, T0 + 12s + 1ns, kTiming);
  EXPECT_FALSE(edge.sent.contains(1));
}

TEST(ProbeGrade, Summary) {
  auto peer = [](int64_t id, int64_t ping, int64_t loss, const char* level) {
    return PeerNet{.UserID = id, .PingMS = ping, .Loss = loss, .Level = level};
  };
  struct Case {
    const char* name;
    std::vector<PeerNet> peers;
    const char* level;
    int64_t ping, loss;
  };
  const Case cases[] = {
      {"none", {}, "", 0, 0},
      {"one", {peer(4, 35, 0, kGood)}, kGood, 35, 0},
      {"worst level, largest loss", {peer(2, 60, 0, kGood), peer(3, 140, 10, kFair)}, kFair, 100, 10},
      {"largest loss from a better peer", {peer(2, 60, 30, kWeak), peer(3, 300, 0, kLost)}, kLost, 180, 30},
      {"zero pings left out of the mean", {peer(2, 41, 0, kGood), peer(3, 0, 100, kLost), peer(5, 80, 0, kGood)},
       kLost, 60, 100},
      {"integer mean", {peer(2, 1, 0, kGood), peer(3, 2, 0, kGood)}, kGood, 1, 0},
      {"no ping at all", {peer(2, 0, 100, kLost)}, kLost, 0, 100},
  };
  for (const auto& c : cases) {
    NetReport r = summarize(c.peers);
    EXPECT_EQ(r.Level, c.level) << c.name;
    EXPECT_EQ(r.PingMS, c.ping) << c.name;
    EXPECT_EQ(r.Loss, c.loss) << c.name;
    EXPECT_EQ(r.Peers, c.peers) << c.name;
  }
}

TEST(ProbeGrade, LevelRanks) {
  EXPECT_LT(levelRank(kGood), levelRank(kFair));
  EXPECT_LT(levelRank(kFair), levelRank(kWeak));
  EXPECT_LT(levelRank(kWeak), levelRank(kLost));
  EXPECT_EQ(levelRank(""), -1);
  EXPECT_EQ(levelRank("bad"), -1);
}

}  // namespace
}  // namespace vln::probe
