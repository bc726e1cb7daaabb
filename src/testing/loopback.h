// Tests that put peer monitors on different loopback addresses sharing one
// port number (as every client of a room uses the same probe port) need a
// system that binds each loopback address on its own and sends from it.
// Linux and Windows do; Wine binds every loopback address as 127.0.0.1, so
// the second bind fails there and such tests skip with this reason.
#pragma once

#include <gtest/gtest.h>

#include "platform/udp.h"

namespace vln::testing {

inline bool loopbackAddressesSharePorts() {
  static const bool shared = [] {
    for (int attempt = 0; attempt < 10; ++attempt) {
      auto first = platform::UdpSocket::open({127, 0, 0, 2}, 0);
      if (!first) continue;
      if (platform::UdpSocket::open({127, 0, 0, 3}, (*first)->localPort())) return true;
    }
    return false;
  }();
  return shared;
}

}  // namespace vln::testing

#define REQUIRE_SHARED_PORTS()                                 \
  if (!::vln::testing::loopbackAddressesSharePorts())          \
  GTEST_SKIP() << "this system does not let 127.0.0.2 and 127.0.0.3 bind the same UDP port"
