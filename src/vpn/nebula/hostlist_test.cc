#include "vpn/nebula/hostlist.h"

#include <gtest/gtest.h>

#include <string>

namespace vln::vpn::nebula {
namespace {

// The two engine generations' host objects, and the fields a reader must
// survive.
TEST(HostList, ReadsBothEngineFormsAndSkipsWhatIsNoHost) {
  auto hosts = parseHostList(R"([
    {"vpnIp":"10.77.0.1","currentRemote":"203.0.113.7:4242","currentRelaysToMe":[]},
    {"vpnIp":"10.77.0.5","currentRemote":null,"currentRelaysToMe":["10.77.0.1"]},
    7,
    {"vpnIp":172818433,"currentRemote":{"ip":"2001:db8::7","port":4242},"currentRelaysToMe":[172818433,"",true]},
    {"vpnIp":"","currentRemote":{"ip":"198.51.100.4"}}
  ])");
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_EQ(hosts[0].vpnIps, std::vector<std::string>{"10.77.0.1"});
  EXPECT_EQ(hosts[0].currentRemote, "203.0.113.7:4242");
  EXPECT_FALSE(hosts[0].relayedOnly());
  EXPECT_TRUE(hosts[1].relayedOnly());
  EXPECT_EQ(hosts[2].vpnIps, std::vector<std::string>{"10.77.0.1"});
  EXPECT_EQ(hosts[2].currentRemote, "[2001:db8::7]:4242");
  EXPECT_EQ(hosts[2].relaysToMe, std::vector<std::string>{"10.77.0.1"});
  EXPECT_TRUE(hosts[3].vpnIps.empty());
  EXPECT_EQ(hosts[3].currentRemote, "198.51.100.4:0");

  // Numbers that are no address or port: left out, not wrapped around
  // (4294967297 would read as 0.0.0.1) or converted past their range.
  auto odd = parseHostList(R"([{"vpnIp":4294967297,"currentRemote":{"ip":"192.0.2.1","port":1e300},
    "currentRelaysToMe":[18446744073709551615,-1,1.5]},
    {"currentRemote":{"ip":"192.0.2.2","port":-4242}},{"currentRemote":{"ip":"192.0.2.3","port":65536}},
    {"currentRemote":{"ip":"192.0.2.4","port":4242.5}}])");
  ASSERT_EQ(odd.size(), 4u);
  EXPECT_TRUE(odd[0].vpnIps.empty());
  EXPECT_TRUE(odd[0].relaysToMe.empty());
  EXPECT_EQ(odd[0].currentRemote, "192.0.2.1:0");
  EXPECT_EQ(odd[1].currentRemote, "192.0.2.2:0");
  EXPECT_EQ(odd[2].currentRemote, "192.0.2.3:0");
  EXPECT_EQ(odd[3].currentRemote, "192.0.2.4:0");

  for (const char* notAList : {"", "{}", "null", "[", "list-hostmap: not running"}) {
    EXPECT_TRUE(parseHostList(notAList).empty()) << notAList;
  }
  EXPECT_FALSE(parseTunnel("[]").has_value());
  EXPECT_FALSE(parseTunnel("").has_value());
  auto one = parseTunnel(R"({"vpnIp":"10.77.0.3","currentRemote":{"ip":"198.51.100.4","port":51820}})");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->currentRemote, "198.51.100.4:51820");
}

}  // namespace
}  // namespace vln::vpn::nebula
