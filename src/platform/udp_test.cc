#include "platform/udp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace vln::platform {
namespace {

const std::array<uint8_t, 4> kLoopback{127, 0, 0, 1};

TEST(UdpSocket, SendsAndReceivesBetweenTwoSockets) {
  auto a = UdpSocket::open(kLoopback, 0);
  auto b = UdpSocket::open(kLoopback, 0);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  ASSERT_NE((*a)->localPort(), 0);
  ASSERT_NE((*a)->localPort(), (*b)->localPort());

  const std::string msg = "hello";
  ASSERT_TRUE((*a)->sendTo(reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), {kLoopback, (*b)->localPort()}));
  uint8_t buf[64];
  UdpEndpoint from;
  auto n = (*b)->receiveFrom(buf, sizeof buf, from);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), msg);
  EXPECT_EQ(from, (UdpEndpoint{kLoopback, (*a)->localPort()}));
}

TEST(UdpSocket, CutsALongDatagramToTheBuffer) {
  auto a = UdpSocket::open(kLoopback, 0);
  auto b = UdpSocket::open(kLoopback, 0);
  ASSERT_TRUE(a && b);
  std::string big(100, 'x'), small = "after";
  big[0] = 'A';
  ASSERT_TRUE((*a)->sendTo(reinterpret_cast<const uint8_t*>(big.data()), big.size(), {kLoopback, (*b)->localPort()}));
  ASSERT_TRUE(
      (*a)->sendTo(reinterpret_cast<const uint8_t*>(small.data()), small.size(), {kLoopback, (*b)->localPort()}));
  uint8_t buf[64];
  UdpEndpoint from;
  auto n = (*b)->receiveFrom(buf, sizeof buf, from);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 64u);
  EXPECT_EQ(buf[0], 'A');
  // The rest of the long one is gone; the next read is the next datagram.
  n = (*b)->receiveFrom(buf, sizeof buf, from);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *n), small);
}

TEST(UdpSocket, CloseWakesAWaitingReceiverAndEndsUse) {
  auto s = UdpSocket::open(kLoopback, 0);
  ASSERT_TRUE(s);
  std::atomic<bool> woke{false};
  std::string err;
  std::thread reader([&] {
    uint8_t buf[16];
    UdpEndpoint from;
    auto n = (*s)->receiveFrom(buf, sizeof buf, from);
    if (!n) err = n.error().text();
    woke = true;
  });
  (*s)->close();
  reader.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(err, "use of closed network connection");
  (*s)->close();  // twice is fine
  uint8_t buf[16];
  UdpEndpoint from;
  EXPECT_FALSE((*s)->receiveFrom(buf, sizeof buf, from));
  EXPECT_FALSE((*s)->sendTo(buf, 1, {kLoopback, 9}));
  // Destroying it gives the port back.
  uint16_t port = (*s)->localPort();
  s->reset();
  auto again = UdpSocket::open(kLoopback, port);
  EXPECT_TRUE(again) << again.error().text();
}

TEST(UdpSocket, BindErrorNamesTheAddress) {
  auto a = UdpSocket::open(kLoopback, 0);
  ASSERT_TRUE(a);
  uint16_t port = (*a)->localPort();
  auto b = UdpSocket::open(kLoopback, port);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text().rfind("listen udp4 127.0.0.1:" + std::to_string(port) + ": bind: ", 0), 0u)
      << b.error().text();
}

}  // namespace
}  // namespace vln::platform
