// The virtual adapters' address and priority as the Windows client sets
// them: the adapter found by its name among the system's, then netsh (the
// stand-in first on PATH records what it was asked).
#include <gtest/gtest.h>

#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/quote.h"
#include "game/faketools_testing.h"
#include "platform/windows/testutil.h"
#include "testing/tempdir.h"
#include "vpn/nebula/nebula.h"
#include "vpn/softether/softether.h"

namespace vln::vpn {
namespace {

using namespace std::chrono_literals;

// An adapter with IPv4 as the system lists it.
std::optional<platform::testing::Adapter> someAdapter() {
  for (const auto& a : platform::testing::systemAdapters(AF_INET)) {
    if (a.index != 0) return a;
  }
  return std::nullopt;
}

class AdaptersWindows : public ::testing::Test {
 protected:
  vln::testing::TempDir dir_;
  game::fakes::FakeTools tools_{dir_.path()};
};

TEST_F(AdaptersWindows, TheOverlayAdapterIsFoundByItsNameAndPutFirst) {
  auto a = someAdapter();
  ASSERT_TRUE(a) << "the system lists no IPv4 adapter";
  ASSERT_TRUE(nebula::setMetric(background(), a->friendlyName));
  EXPECT_EQ(tools_.runs(), (std::vector<std::vector<std::string>>{
                               {"netsh", "interface", "ipv4", "set", "interface",
                                "interface=" + std::to_string(a->index), "metric=1"}}));

  // netsh refusing the change is the player's error, with netsh's words.
  tools_.clearRuns();
  tools_.failNetshAdd();
  auto refused = nebula::setMetric(background(), a->friendlyName);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("không đặt được ưu tiên cho card mạng ảo: ")) << refused.error().text();
  EXPECT_NE(refused.error().text().find("elevation"), std::string::npos) << refused.error().text();
}

TEST_F(AdaptersWindows, AnAdapterThatNeverAppearsIsNamedAndNetshIsNotRun) {
  // The engine may take a few seconds to make its adapter, so it is looked
  // for again until the wait ends; here the wait is cut short.
  auto [ctx, cancel] = with_timeout(background(), 200ms);
  auto r = nebula::setMetric(ctx, "LangVelmora-no-such-adapter");
  cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "không tìm thấy card mạng " + quote("LangVelmora-no-such-adapter"));

  ManualClock clock;
  auto [ctx2, cancel2] = with_timeout(background(), 200ms);
  auto s = softether::configureAdapter(ctx2, "VPN Client Adapter - NO-SUCH", "10.88.0.10", "255.255.255.0", clock);
  cancel2();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "không tìm thấy card mạng " + quote("VPN Client Adapter - NO-SUCH"));
  EXPECT_TRUE(tools_.runs().empty());
}

TEST_F(AdaptersWindows, TheHubAdapterGetsItsAddressThenTheFirstPlace) {
  auto a = someAdapter();
  ASSERT_TRUE(a) << "the system lists no IPv4 adapter";
  ManualClock clock;
  ASSERT_TRUE(softether::configureAdapter(background(), a->description, "10.88.0.10", "255.255.255.0", clock));
  const std::string idx = std::to_string(a->index);
  EXPECT_EQ(tools_.runs(), (std::vector<std::vector<std::string>>{
                               {"netsh", "interface", "ipv4", "set", "address", "name=" + idx, "source=static",
                                "address=10.88.0.10", "mask=255.255.255.0"},
                               {"netsh", "interface", "ipv4", "set", "interface", "interface=" + idx, "metric=1"}}));

  tools_.clearRuns();
  tools_.failNetshAdd();
  auto refused = softether::configureAdapter(background(), a->description, "10.88.0.10", "255.255.255.0", clock);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("không gán được IP cho card mạng ảo: ")) << refused.error().text();
  EXPECT_EQ(tools_.runs().size(), 1u);  // no priority for an adapter without its address
}

}  // namespace
}  // namespace vln::vpn
