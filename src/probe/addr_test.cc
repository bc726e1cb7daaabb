#include "probe/addr.h"

#include <gtest/gtest.h>

namespace vln::probe {
namespace {

TEST(ProbeAddr, ParsesAndPrintsCanonically) {
  struct Case {
    const char* in;
    const char* canonical;  // nullptr: refused
  };
  const Case cases[] = {
      {"10.1.0.7", "10.1.0.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"256.0.0.1", nullptr},
      {"10.01.0.7", nullptr},  // leading zero
      {"10.1.0", nullptr},
      {"10.1.0.7.", nullptr},
      {"10.1.0.7.1", nullptr},
      {"10..0.7", nullptr},
      {" 10.1.0.7", nullptr},
      {"10.1.0.7 ", nullptr},
      {"1000.1.0.7", nullptr},
      {"", nullptr},
      {"peer", nullptr},
      {"::1", "::1"},
      {"::", "::"},
      {"FD00:0:0:0:0:0:0:1", "fd00::1"},
      {"fd00:0000:0000:0001:0000:0000:0000:0001", "fd00:0:0:1::1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},  // the first of two equal runs
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},  // one zero group is not shortened
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4::5:6:7:8", nullptr},  // "::" must stand for a group
      {"1::2::3", nullptr},
      {"12345::1", nullptr},
      {"g::1", nullptr},
      {":1", nullptr},
      {"1:", nullptr},
      {"fe80::1%eth0", nullptr},
      {"64:ff9b::10.1.0.7", "64:ff9b::a01:7"},
      {"::ffff:10.1.0.7", "10.1.0.7"},  // IPv4-mapped: its IPv4 address
      {"::FFFF:a01:7", "10.1.0.7"},
      {"::ffff:10.1.0", nullptr},
      {"10.1.0.7::", nullptr},
  };
  for (const auto& c : cases) {
    auto a = parseAddr(c.in);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(a) << c.in << " -> " << a->text();
      continue;
    }
    ASSERT_TRUE(a) << c.in;
    EXPECT_EQ(a->text(), c.canonical) << c.in;
    // The canonical text names the same address.
    auto again = parseAddr(a->text());
    ASSERT_TRUE(again) << c.in;
    EXPECT_EQ(*again, *a) << c.in;
  }
}

TEST(ProbeAddr, FamiliesAndBytes) {
  auto v4 = parseAddr("192.168.100.2");
  ASSERT_TRUE(v4);
  EXPECT_TRUE(v4->v4);
  EXPECT_EQ(v4->ipv4(), (std::array<uint8_t, 4>{192, 168, 100, 2}));
  auto mapped = parseAddr("::ffff:192.168.100.2");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(*mapped, *v4);
  auto v6 = parseAddr("::c0a8:6402");  // the same 32 bits, but not mapped
  ASSERT_TRUE(v6);
  EXPECT_FALSE(v6->v4);
  EXPECT_NE(*v6, *v4);
}

}  // namespace
}  // namespace vln::probe
