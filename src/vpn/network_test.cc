#include <gtest/gtest.h>

#include <vector>

#include "vpn/enginelog.h"
#include "vpn/noop.h"
#include "vpn/registry.h"

namespace vln::vpn {
namespace {

TEST(Registry, FindsExactlyTheThreeProviders) {
  Noop a, b, c;
  Registry r(&a, &b, &c);
  EXPECT_EQ(*r.For("nebula"), &a);
  EXPECT_EQ(*r.For("softether"), &b);
  EXPECT_EQ(*r.For("noop"), &c);
  struct Case {
    std::string name, text;
  } cases[] = {
      {"wireguard", "phiên bản này chưa hỗ trợ kiểu kết nối \"wireguard\", vui lòng cập nhật phần mềm"},
      {"Nebula", "phiên bản này chưa hỗ trợ kiểu kết nối \"Nebula\", vui lòng cập nhật phần mềm"},
      {"", "phiên bản này chưa hỗ trợ kiểu kết nối \"\", vui lòng cập nhật phần mềm"},
      {"a\"b\\\n", "phiên bản này chưa hỗ trợ kiểu kết nối \"a\\\"b\\\\\\n\", vui lòng cập nhật phần mềm"},
  };
  for (const auto& c : cases) {
    auto found = r.For(c.name);
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().text(), c.text);
  }
}

TEST(Noop, ConnectsInNameOnly) {
  Noop n;
  EXPECT_EQ(n.State(background()), (Status{false, "noop", "", "", ""}));
  std::vector<std::string> said;
  ASSERT_TRUE(n.Connect(background(), protocol::VPNCredential{}, [&](const std::string& s) { said.push_back(s); }));
  EXPECT_EQ(said, std::vector<std::string>{"(chế độ dev) bỏ qua kết nối VPN"});
  EXPECT_EQ(n.State(background()), (Status{true, "noop", "", "", ""}));
  ASSERT_TRUE(n.Disconnect(background()));
  EXPECT_EQ(n.State(background()), (Status{false, "noop", "", "", ""}));
  EXPECT_TRUE(n.Prepare(background(), nullptr));
  // The no-op provider has no tunnels to open ahead of use.
  EXPECT_EQ(warmUpOf(&n), nullptr);
}

TEST(StatusJson, LeavesOutEmptyFields) {
  EXPECT_EQ(toJson(Status{true, "noop", "", "", ""}).dump(), R"({"connected":true,"provider":"noop"})");
  EXPECT_EQ(toJson(Status{false, "nebula", "h", "10.0.0.2", "x"}).dump(),
            R"({"connected":false,"provider":"nebula","hub":"h","ip":"10.0.0.2","detail":"x"})");
}

TEST(EngineLog, KeepsWarningsAndErrorsTaggedNebula) {
  struct Case {
    std::string line;
    std::optional<std::string> text;
  } cases[] = {
      {R"(time="2026-12-15T10:00:00Z" level=info msg="Main HostMap created")", std::nullopt},
      {R"(time="2026-12-15T10:00:00Z" level=debug msg="x")", std::nullopt},
      {R"(time="2026-12-15T10:00:00Z" level=warning msg="Failed to parse" vpnIp=10.0.0.1)",
       R"(nebula: level=warning msg="Failed to parse" vpnIp=10.0.0.1)"},
      {R"(time="2026-12-15T10:00:00Z" level=error msg="level=info inside a message")",
       R"(nebula: level=error msg="level=info inside a message")"},
      {R"(level=fatal msg="no tun")", R"(nebula: level=fatal msg="no tun")"},
      {R"(time="x" msg="level=error but no level field")", std::nullopt},
      {R"({"level":"info","msg":"a","time":"t"})", std::nullopt},
      {R"({"level":"warning","msg":"a","time":"t"})", R"(nebula: {"level":"warning","msg":"a"})"},
      {"plain text from the program\r", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(engineLogText(c.line), c.text) << c.line;
}

TEST(EngineLog, SplitsChunksIntoLinesAndKeepsTheLastError) {
  std::vector<std::string> got;
  EngineLog log([&](const std::string& s) { got.push_back(s); });
  log.feed("level=info msg=a\nlevel=warn");
  log.feed("ing msg=b\nlevel=error msg=\"Failed to get a tun/tap device\" error=\"operation not permitted\"\n");
  log.feed("level=error msg=tail");
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(log.lastError(), "Failed to get a tun/tap device: operation not permitted");
  log.flush();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "nebula: level=warning msg=b");
  EXPECT_EQ(got[2], "nebula: level=error msg=tail");
  EXPECT_EQ(log.lastError(), "tail");
}

}  // namespace
}  // namespace vln::vpn
