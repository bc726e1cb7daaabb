#include "base/error.h"

#include <gtest/gtest.h>

#include "base/errorf.h"

namespace vln {
namespace {

const Error kSentinel = errors::New("player is typing");

struct HttpDetail {
  int status;
};

TEST(Error, WrapKeepsTextAndIdentityThroughThreeLevels) {
  Error inner = errors::wrap(kSentinel, "type line");
  Error middle = errors::errorf("ping chat: {}", inner);
  Error outer = errors::wrap(middle, "net loop");
  EXPECT_EQ(outer.text(), "net loop: ping chat: type line: player is typing");
  EXPECT_TRUE(errors::is(outer, kSentinel));
  EXPECT_TRUE(errors::is(outer, middle));
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "ping chat: type line: player is typing");
}

TEST(Error, IsComparesIdentityNotText) {
  Error lookalike = errors::New("player is typing");
  EXPECT_FALSE(errors::is(lookalike, kSentinel));
  EXPECT_FALSE(errors::is(errors::wrap(lookalike, "x"), kSentinel));
  Error copy = kSentinel;
  EXPECT_TRUE(errors::is(copy, kSentinel));
}

TEST(Error, AsFindsTypedDetailAlongTheChain) {
  Error api = Error::with_detail("lỗi máy chủ (HTTP 502)", HttpDetail{502});
  Error wrapped = errors::errorf("join channel: {}", api);
  const HttpDetail* d = errors::as<HttpDetail>(wrapped);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->status, 502);
  EXPECT_EQ(errors::as<int>(wrapped), nullptr);
  EXPECT_EQ(errors::as<HttpDetail>(errors::New("plain")), nullptr);
}

TEST(Error, ErrorfWithoutErrorArgumentHasNoCause) {
  Error e = errors::errorf("invalid version {:?}", std::string("1.x"));
  EXPECT_EQ(e.text(), "invalid version \"1.x\"");
  EXPECT_EQ(e.cause(), nullptr);
}

TEST(Error, ErrorfCauseInTheMiddleOfTheText) {
  Error exit = errors::New("exit status 1");
  Error e = errors::errorf("{} {}: {}: {}", "netsh", "advfirewall show", exit, "no rules");
  EXPECT_EQ(e.text(), "netsh advfirewall show: exit status 1: no rules");
  EXPECT_TRUE(errors::is(e, exit));
}

TEST(Error, ResultCarriesValueOrError) {
  auto parse = [](int v) -> Result<int> {
    if (v < 0) return fail("negative");
    return v * 2;
  };
  EXPECT_EQ(parse(2).value(), 4);
  ASSERT_FALSE(parse(-1).has_value());
  EXPECT_EQ(parse(-1).error().text(), "negative");
}

}  // namespace
}  // namespace vln
