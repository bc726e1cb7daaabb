// The peer probe monitor: measures round-trip time and loss to each peer
// over the virtual network with a tiny UDP echo protocol of its own (see
// wire.h). Every round it sends each peer one numbered probe at the probe
// port, and it answers every probe it receives, from anyone. The network
// loop owns it: it tells the monitor who the peers are and asks it for a
// report once a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/tasks.h"
#include "platform/udp.h"
#include "probe/grade.h"
#include "protocol/records.h"

namespace vln::probe {

// The values the network loop uses.
inline constexpr int kPort = 47700;
inline constexpr Duration kInterval = std::chrono::seconds(1);
inline constexpr Duration kLostAfter = std::chrono::seconds(6);
// Datagrams are read into this many bytes; a longer one is cut and then
// fails the length test.
inline constexpr size_t kReceiveBuffer = 64;

// What the network loop leaves at its defaults.
struct Options {
  // Drives the rounds and stamps sends and answers. Without one the monitor
  // uses the system's monotonic clock, so a change of the wall clock never
  // shows as a round-trip time.
  Clock* clock = nullptr;
  // The last sequence number used; the first probe carries the next one.
  uint32_t seq = 0;
};

class Monitor {
 public:
  // Closes the monitor.
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Makes the peer set equal to peers (user id -> IP address text). A peer
  // whose user id is gone, or whose text now names another address, is
  // dropped with its history; a new user id whose text is an IP address
  // gets a fresh peer, added now; other texts are skipped. A peer that
  // stays keeps its history.
  void SetPeers(const std::map<int64_t, std::string>& peers);

  // Grades every peer now, in ascending user id order, leaving out peers
  // not graded yet. relayed, when given, answers for a peer's address (in
  // canonical text) whether it is reached through a relay. The flag is true
  // when at least one peer was graded; otherwise the report is empty.
  std::pair<protocol::NetReport, bool> Report(const std::function<bool(const std::string&)>& relayed = {});

  // Stops both loops and releases the port; when it returns, neither loop
  // runs any more. Safe more than once and from any thread (a second call
  // waits for the first to finish).
  void Close();

  // The bound port, which is also the port probed at every peer.
  int port() const { return port_; }

 private:
  Monitor(std::unique_ptr<platform::UdpSocket> conn, Timing timing, Clock& clock, uint32_t seq);
  friend Result<std::unique_ptr<Monitor>> listen(const std::string& ip, int port, Duration interval,
                                                 Duration lostAfter, const Options& options);

  void probeLoop();
  void receiveLoop();

  std::unique_ptr<platform::UdpSocket> conn_;
  const int port_;
  const Timing timing_;
  Clock& clock_;

  // Guards peers_, seq_ and everything inside the peers.
  std::mutex mu_;
  std::map<int64_t, Peer> peers_;
  // The last sequence number used, shared by all peers.
  uint32_t seq_;

  // Ends when the monitor is closed.
  Context done_;
  CancelFunc cancel_;
  std::once_flag once_;
  TaskGroup tasks_;
};

// Opens an IPv4 UDP socket bound to ip and port and starts the probe and
// receive loops; the window over which loss is counted is ten intervals.
// Port 0 lets the system pick one, which is then also the port probed at
// the peers (for tests that run several monitors). Errors: the address does
// not parse, or the socket cannot be opened.
Result<std::unique_ptr<Monitor>> listen(const std::string& ip, int port, Duration interval, Duration lostAfter,
                                        const Options& options = {});

}  // namespace vln::probe
