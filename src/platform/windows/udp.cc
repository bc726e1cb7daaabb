// UDP on Windows (Winsock 2): the socket signals an event when a datagram
// waits (WSAEventSelect, which also makes it non-blocking) and the receiver
// waits on that event and on a second one that close() sets, so closing
// never pulls the socket out from under a waiting call.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/udp.h"
#include "platform/windows/winutil.h"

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

std::string wsaText() { return win::errorText(static_cast<unsigned long>(::WSAGetLastError())); }

class WindowsUdp : public UdpSocket {
 public:
  WindowsUdp(SOCKET s, WSAEVENT readable, HANDLE wake, uint16_t port)
      : s_(s), readable_(readable), wake_(wake), port_(port) {}
  ~WindowsUdp() override {
    ::closesocket(s_);
    ::WSACloseEvent(readable_);
    ::CloseHandle(wake_);
    ::WSACleanup();
  }

  uint16_t localPort() const override { return port_; }

  Status sendTo(const uint8_t* data, size_t n, const UdpEndpoint& to) override {
    if (closed_.load()) return fail("use of closed network connection");
    sockaddr_in sa = toSockaddr(to.ip, to.port);
    if (::sendto(s_, reinterpret_cast<const char*>(data), static_cast<int>(n), 0, reinterpret_cast<sockaddr*>(&sa),
                 sizeof sa) == SOCKET_ERROR) {
      return fail("write udp " + endpointText(to.ip, to.port) + ": " + wsaText());
    }
    return {};
  }

  Result<size_t> receiveFrom(uint8_t* buf, size_t n, UdpEndpoint& from) override {
    for (;;) {
      if (closed_.load()) return fail("use of closed network connection");
      // Reset before reading: a datagram that lands after the read below
      // sets the event again (the read re-enables the notice), so the wait
      // cannot miss it.
      ::WSAResetEvent(readable_);
      sockaddr_in sa{};
      int len = sizeof sa;
      int got = ::recvfrom(s_, reinterpret_cast<char*>(buf), static_cast<int>(n), 0, reinterpret_cast<sockaddr*>(&sa),
                           &len);
      int err = got == SOCKET_ERROR ? ::WSAGetLastError() : 0;
      if (got != SOCKET_ERROR || err == WSAEMSGSIZE) {
        // A longer datagram fills the buffer and is reported too large;
        // callers see it cut, as on other systems.
        std::memcpy(from.ip.data(), &sa.sin_addr, 4);
        from.port = ntohs(sa.sin_port);
        return got == SOCKET_ERROR ? n : size_t(got);
      }
      if (err != WSAEWOULDBLOCK) return fail("read udp: " + win::errorText(static_cast<unsigned long>(err)));
      HANDLE events[2] = {readable_, wake_};
      DWORD w = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (w == WAIT_OBJECT_0 + 1 || closed_.load()) return fail("use of closed network connection");
      if (w != WAIT_OBJECT_0) return fail("read udp: wait: " + win::errorText(::GetLastError()));
    }
  }

  void close() override {
    if (closed_.exchange(true)) return;
    ::SetEvent(wake_);
  }

 private:
  SOCKET s_;
  WSAEVENT readable_;
  HANDLE wake_;
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<UdpSocket>> UdpSocket::open(const std::array<uint8_t, 4>& ip, uint16_t port) {
  const std::string where = "listen udp4 " + endpointText(ip, port) + ": ";
  WSADATA wsa;
  if (int rc = ::WSAStartup(MAKEWORD(2, 2), &wsa); rc != 0) {
    return fail(where + "WSAStartup: " + win::errorText(static_cast<unsigned long>(rc)));
  }
  auto failWith = [&](SOCKET s, const std::string& what) {
    std::string msg = where + what + ": " + wsaText();
    if (s != INVALID_SOCKET) ::closesocket(s);
    ::WSACleanup();
    return fail(msg);
  };
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return failWith(s, "socket");
  // An ICMP "port unreachable" for an earlier datagram would otherwise fail
  // the next read on this socket with WSAECONNRESET; a peer that is not
  // listening is not an error of ours.
  BOOL off = FALSE;
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
  sockaddr_in sa = toSockaddr(ip, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR) return failWith(s, "bind");
  int len = sizeof sa;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) == SOCKET_ERROR) return failWith(s, "getsockname");
  WSAEVENT readable = ::WSACreateEvent();
  if (readable == WSA_INVALID_EVENT) return failWith(s, "WSACreateEvent");
  if (::WSAEventSelect(s, readable, FD_READ) == SOCKET_ERROR) {
    ::WSACloseEvent(readable);
    return failWith(s, "WSAEventSelect");
  }
  HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) {
    std::string msg = where + "CreateEvent: " + win::errorText(::GetLastError());
    ::closesocket(s);
    ::WSACloseEvent(readable);
    ::WSACleanup();
    return fail(msg);
  }
  return std::unique_ptr<UdpSocket>(new WindowsUdp(s, readable, wake, ntohs(sa.sin_port)));
}

}  // namespace vln::platform
