#include "protocol/version.h"

#include <gtest/gtest.h>

namespace vln::version {
namespace {

TEST(Version, ParseTable) {
  struct Case {
    const char* in;
    V want;
    const char* err;  // nullptr: parses
  };
  const Case cases[] = {
      {" v1.2.3 ", {1, 2, 3}, nullptr},
      {"1.2", {1, 2, 0}, nullptr},
      {"3", {3, 0, 0}, nullptr},
      {"01.002.0003", {1, 2, 3}, nullptr},
      {"1.2.3-beta.1", {1, 2, 3}, nullptr},
      {"1.2.3+abc", {1, 2, 3}, nullptr},
      {"v0.1.1", {0, 1, 1}, nullptr},
      {"v", {}, "empty version"},
      {"-rc1", {}, "empty version"},
      {"   ", {}, "empty version"},
      {"1.2.3.4", {}, "invalid version \"1.2.3.4\""},
      {"v1.x", {}, "invalid version \"1.x\""},
      {"V1.2", {}, "invalid version \"V1.2\""},
      {"1..2", {}, "invalid version \"1..2\""},
      {"1.", {}, "invalid version \"1.\""},
      {".1", {}, "invalid version \".1\""},
      {" 1. 2", {}, "invalid version \"1. 2\""},
      {"99999999999999999999", {}, "invalid version \"99999999999999999999\""},
      {"1.2\"x", {}, "invalid version \"1.2\\\"x\""},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    if (c.err == nullptr) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().text();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().text(), c.err) << c.in;
    }
  }
}

TEST(Version, OrderTable) {
  struct Case {
    const char* a;
    const char* b;
    int cmp;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", 0},   {"1.10.0", "1.9.9", 1}, {"1.2.3-beta", "1.2.3", 0}, {"0.1.1", "0.2", -1},
      {"2", "1.99.99", 1},   {"1.2.3", "1.2.4", -1}, {"v1.0.0", "1", 0},
  };
  for (const auto& c : cases) {
    V a = Parse(c.a).value(), b = Parse(c.b).value();
    EXPECT_EQ(a.Compare(b), c.cmp) << c.a << " vs " << c.b;
    EXPECT_EQ(b.Compare(a), -c.cmp) << c.b << " vs " << c.a;
    EXPECT_EQ(a.Less(b), c.cmp < 0);
  }
}

TEST(Version, FreeLessCountsUnparsableAsZero) {
  EXPECT_TRUE(Less("garbage", "0.0.1"));
  EXPECT_FALSE(Less("0.0.1", "garbage"));
  EXPECT_FALSE(Less("garbage", "0.0.0"));
  EXPECT_TRUE(Less("0.1.1", "0.1.2"));
}

}  // namespace
}  // namespace vln::version
