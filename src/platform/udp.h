// A bound IPv4 UDP socket for small request/answer protocols: one task
// blocks in receiveFrom while others send, and close() wakes the receiver.
// The system's socket is released only when the object is destroyed, after
// every user has let go of it, so a number the system reuses is never read
// by a receiver that has not noticed the close yet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"

namespace vln::platform {

struct UdpEndpoint {
  std::array<uint8_t, 4> ip{};
  uint16_t port = 0;

  bool operator==(const UdpEndpoint&) const = default;
};

class UdpSocket {
 public:
  virtual ~UdpSocket() = default;

  // Opens an IPv4-only UDP socket bound to ip and port (0: a free port the
  // system picks). The error names the address, e.g.
  // "listen udp4 10.1.0.7:47700: bind: Address already in use".
  static Result<std::unique_ptr<UdpSocket>> open(const std::array<uint8_t, 4>& ip, uint16_t port);

  // The bound port.
  virtual uint16_t localPort() const = 0;

  // Sends one datagram. After close() it fails.
  virtual Status sendTo(const uint8_t* data, size_t n, const UdpEndpoint& to) = 0;

  // Waits for one datagram and returns its length; a longer one is cut to
  // n bytes (and its length is n). Fails at once after close(), and wakes
  // with an error when close() is called while it waits.
  virtual Result<size_t> receiveFrom(uint8_t* buf, size_t n, UdpEndpoint& from) = 0;

  // Ends the socket's use: wakes a waiting receiveFrom and makes further
  // calls fail. Safe from any thread and more than once.
  virtual void close() = 0;
};

}  // namespace vln::platform
