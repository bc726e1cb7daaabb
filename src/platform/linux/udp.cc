// UDP on Linux: the receiver waits in poll() on the socket and an eventfd,
// so close() wakes it without touching the descriptor it waits on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/udp.h"

namespace vln::platform {
namespace {

std::string endpointText(const std::array<uint8_t, 4>& ip, uint16_t port) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]) + ":" + std::to_string(port);
}

sockaddr_in toSockaddr(const std::array<uint8_t, 4>& ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  std::memcpy(&sa.sin_addr, ip.data(), 4);
  return sa;
}

class LinuxUdp : public UdpSocket {
 public:
  LinuxUdp(int fd, int wake, uint16_t port) : fd_(fd), wake_(wake), port_(port) {}
  ~LinuxUdp() override {
    ::close(fd_);
    ::close(wake_);
  }

  uint16_t localPort() const override { return port_; }

  Status sendTo(const uint8_t* data, size_t n, const UdpEndpoint& to) override {
    if (closed_.load()) return fail("use of closed network connection");
    sockaddr_in sa = toSockaddr(to.ip, to.port);
    for (;;) {
      ssize_t r = ::sendto(fd_, data, n, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      if (r >= 0) return {};
      if (errno == EINTR) continue;
      return fail("write udp " + endpointText(to.ip, to.port) + ": " + std::strerror(errno));
    }
  }

  Result<size_t> receiveFrom(uint8_t* buf, size_t n, UdpEndpoint& from) override {
    for (;;) {
      if (closed_.load()) return fail("use of closed network connection");
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return fail(std::string("poll: ") + std::strerror(errno));
      }
      if (fds[1].revents != 0 || closed_.load()) return fail("use of closed network connection");
      sockaddr_in sa{};
      socklen_t len = sizeof sa;
      ssize_t got = ::recvfrom(fd_, buf, n, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return fail(std::string("read udp: ") + std::strerror(errno));
      }
      std::memcpy(from.ip.data(), &sa.sin_addr, 4);
      from.port = ntohs(sa.sin_port);
      return size_t(got);
    }
  }

  void close() override {
    if (closed_.exchange(true)) return;
    uint64_t one = 1;
    // The counter cannot overflow with one write; nothing else to do if the
    // write fails, the flag alone stops later calls.
    [[maybe_unused]] ssize_t w = ::write(wake_, &one, sizeof one);
  }

 private:
  int fd_;
  int wake_;
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<UdpSocket>> UdpSocket::open(const std::array<uint8_t, 4>& ip, uint16_t port) {
  const std::string where = "listen udp4 " + endpointText(ip, port) + ": ";
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(where + "socket: " + std::strerror(errno));
  sockaddr_in sa = toSockaddr(ip, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::string msg = where + "bind: " + std::strerror(errno);
    ::close(fd);
    return fail(msg);
  }
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::string msg = where + "getsockname: " + std::strerror(errno);
    ::close(fd);
    return fail(msg);
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    std::string msg = where + "eventfd: " + std::strerror(errno);
    ::close(fd);
    return fail(msg);
  }
  return std::unique_ptr<UdpSocket>(new LinuxUdp(fd, wake, ntohs(sa.sin_port)));
}

}  // namespace vln::platform
