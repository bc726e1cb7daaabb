#include "vpn/nebula/endpoints.h"

#include <gtest/gtest.h>

#include <map>

namespace vln::vpn::nebula {
namespace {

TEST(ResolveEndpoints, NamesBecomeOneAddressLiteralsStay) {
  std::map<std::string, std::vector<std::string>> dns = {
      {"lh.example", {"2001:db8::1", "203.0.113.7", "203.0.113.8"}},
      {"mapped.example", {"2001:db8::2", "::ffff:198.51.100.4"}},
      {"six.example", {"2001:db8::3", "2001:db8::4"}},
      {"empty.example", {}},
  };
  std::vector<std::string> asked;
  Resolver fake = [&](const Context&, const std::string& host) -> Result<std::vector<std::string>> {
    asked.push_back(host);
    auto it = dns.find(host);
    if (it == dns.end()) return fail("lookup " + host + ": no such host");
    return it->second;
  };
  std::vector<std::string> in = {"lh.example:4242",  "[2001:db8::9]:4242", "192.0.2.1:4242",  "nowhere.example:1",
                                 "mapped.example:7", "six.example:4243",   "empty.example:5", "no-port",
                                 "a:b:c"};
  std::vector<std::string> want = {"203.0.113.7:4242", "[2001:db8::9]:4242", "192.0.2.1:4242",  "nowhere.example:1",
                                   "198.51.100.4:7",   "[2001:db8::3]:4243", "empty.example:5", "no-port",
                                   "a:b:c"};
  EXPECT_EQ(resolveEndpoints(background(), in, fake), want);
  // Only names are looked up.
  EXPECT_EQ(asked, (std::vector<std::string>{"lh.example", "nowhere.example", "mapped.example", "six.example",
                                             "empty.example"}));
}

TEST(ResolveEndpoints, ACancelledLookupKeepsTheText) {
  auto [ctx, cancel] = with_cancel(background());
  cancel();
  // The system resolver gives up at once on an ended context; the name
  // stays as written.
  EXPECT_EQ(resolveEndpoints(ctx, {"lighthouse.invalid:4242"}), std::vector<std::string>{"lighthouse.invalid:4242"});
}

TEST(ResolveEndpoints, TheSystemResolverFindsLocalhost) {
  auto got = resolveEndpoints(background(), {"localhost:4242"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0] == "127.0.0.1:4242" || got[0] == "[::1]:4242") << got[0];
}

}  // namespace
}  // namespace vln::vpn::nebula
