#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "game/faketools_testing.h"
#include "game/game.h"
#include "platform/platform.h"
#include "testing/env.h"
#include "testing/tempdir.h"

namespace vln::game {
namespace {

using namespace std::chrono_literals;
using Runs = std::vector<std::vector<std::string>>;

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = t_.path() / "AOE";
    put(game_ / "Empiresx.exe", "game");
    // Only one of the two system folders holds dplaysvr.exe.
    put(t_.path() / "Windows" / "SysWOW64" / "dplaysvr.exe", "dplay");
    systemRoot_.emplace("SystemRoot", (t_.path() / "Windows").string());
  }
  void TearDown() override { systemRoot_.reset(); }

  testing::TempDir t_;
  std::optional<vln::testing::ScopedEnv> systemRoot_;
  fakes::FakeTools tools_{t_.path() / "tools"};
  fs::path game_;
};

TEST_F(ChecksTest, DirectPlayStateComesFromPowerShell) {
  for (auto [state, want] : {std::pair{"Enabled", true}, {"Disabled", false}, {"DisabledWithPayloadRemoved", false}}) {
    tools_.setDirectPlay(state);
    auto on = DirectPlayEnabled(background());
    ASSERT_TRUE(on) << on.error().text();
    EXPECT_EQ(*on, want) << state;
  }
  EXPECT_EQ(tools_.runs().back(),
            (std::vector<std::string>{"powershell", "-NoProfile", "-NonInteractive", "-Command",
                                      "(Get-WindowsOptionalFeature -Online -FeatureName DirectPlay).State"}));
}

TEST_F(ChecksTest, ToolThatHangsPastTheLimitIsKilledAndReported) {
  tools_.hangPowershell();
  auto [ctx, cancel] = with_timeout(background(), 300ms);
  auto start = std::chrono::steady_clock::now();
  auto on = DirectPlayEnabled(ctx);
  cancel();
  ASSERT_FALSE(on);
  EXPECT_NE(on.error().text().find("powershell"), std::string::npos) << on.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the tool was not killed";
}

TEST_F(ChecksTest, DismRestartNeededCountsAsSuccess) {
  tools_.setDismExit(3010);
  EXPECT_TRUE(EnableDirectPlay(background()));
  EXPECT_EQ(tools_.runs().back(),
            (std::vector<std::string>{"dism", "/online", "/enable-feature", "/featurename:DirectPlay", "/all", "/norestart"}));
  tools_.setDismExit(87);
  auto st = EnableDirectPlay(background());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("Deployment Image Servicing"), std::string::npos) << st.error().text();
}

TEST_F(ChecksTest, FirewallRulesFollowTheProgramPath) {
  const std::string dir = game_.string();
  const std::string exe = (game_ / "Empiresx.exe").string();
  const std::string dplay = (t_.path() / "Windows" / "SysWOW64" / "dplaysvr.exe").string();
  const std::string client = (t_.path() / "ZeraVelmora").string();
  put(client, "client");
  const std::vector<std::string> extras = {client, (t_.path() / "missing-helper.exe").string()};
  EXPECT_EQ(firewallTargets(dir, "Empiresx.exe", extras), (std::vector<std::string>{exe, dplay, client}));

  EXPECT_FALSE(FirewallOK(background(), dir, "Empiresx.exe", extras));
  tools_.clearRuns();
  ASSERT_TRUE(AddFirewallRules(background(), dir, "Empiresx.exe", extras));
  const Runs want = {
      {"netsh", "advfirewall", "firewall", "delete", "rule", "name=LangVelmora Empiresx.exe"},
      {"netsh", "advfirewall", "firewall", "delete", "rule", "name=AOE-VLN Empiresx.exe"},
      {"netsh", "advfirewall", "firewall", "add", "rule", "name=LangVelmora Empiresx.exe", "dir=in", "action=allow",
       "program=" + exe, "enable=yes", "profile=any"},
      {"netsh", "advfirewall", "firewall", "add", "rule", "name=LangVelmora Empiresx.exe", "dir=out", "action=allow",
       "program=" + exe, "enable=yes", "profile=any"},
  };
  Runs runs = tools_.runs();
  ASSERT_EQ(runs.size(), 12u);
  EXPECT_EQ(Runs(runs.begin(), runs.begin() + 4), want);
  EXPECT_EQ(runs[6][5], "name=LangVelmora dplaysvr.exe");
  EXPECT_EQ(runs[11][5], "name=LangVelmora ZeraVelmora");
  EXPECT_TRUE(FirewallOK(background(), dir, "Empiresx.exe", extras));

  // The game moved: the rule under the right name names the old path.
  fs::path moved = t_.path() / "Games" / "AOE";
  put(moved / "Empiresx.exe", "game");
  EXPECT_FALSE(FirewallOK(background(), moved.string(), "Empiresx.exe", extras));
  ASSERT_TRUE(AddFirewallRules(background(), moved.string(), "Empiresx.exe", extras));
  EXPECT_EQ(tools_.rule("LangVelmora Empiresx.exe"), (moved / "Empiresx.exe").string());
  EXPECT_TRUE(FirewallOK(background(), moved.string(), "Empiresx.exe", extras));
}

TEST_F(ChecksTest, FirstFailedRuleEndsTheRepair) {
  tools_.failNetshAdd();
  auto st = AddFirewallRules(background(), game_.string(), "Empiresx.exe", {});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("requires elevation"), std::string::npos) << st.error().text();
  for (const auto& r : tools_.runs()) EXPECT_EQ(r[5].find("dplaysvr"), std::string::npos) << "later targets untouched";
}

TEST(CheatTools, PrefixesIgnoringCase) {
  struct Case {
    const char* name;
    bool cheat;
  };
  for (auto c : {Case{"CheatEngine-x86_64.exe", true}, Case{"Cheat Engine.exe", true}, Case{"ArtMoney.exe", true},
                 Case{"wpe pro.exe", true}, Case{"AoE Trainer v2.exe", true}, Case{"Squalr.exe", true},
                 Case{"empiresx.exe", false}, Case{"my cheatengine.exe", false}, Case{"", false}}) {
    EXPECT_EQ(IsCheatTool(c.name), c.cheat) << c.name;
  }
}

TEST(CheatTools, ListsEachRunningToolOnce) {
  testing::TempDir t;
  // A real program under a cheat tool's name, running twice.
#ifdef _WIN32
  // The platform tests' child program, which sleeps when asked to; Windows
  // names a process by its whole file name.
  fs::path tool = t.path() / "CheatEngine-x86.exe";
  fs::copy_file(platform::programPath().value().parent_path() / "vln_testchild.exe", tool);
  const std::vector<std::string> sleep = {"sleep"};
#else
  fs::path tool = t.path() / "CheatEngine-x86";
  fs::copy_file("/bin/sleep", tool);
  const std::vector<std::string> sleep = {"30"};
#endif
  auto a = platform::Process::start(tool.string(), sleep);
  auto b = platform::Process::start(tool.string(), sleep);
  ASSERT_TRUE(a && b);
  auto found = CheatTools();
  (*a)->kill();
  (*b)->kill();
  (void)(*a)->wait();
  (void)(*b)->wait();
  EXPECT_EQ(std::count(found.begin(), found.end(), tool.filename().string()), 1);
}

TEST(ThirdPartyMods, FindsSignFilesAndTextsAcrossBlocks) {
  testing::TempDir t;
  const std::string dir = t.path().string();
  put(t.path() / "Empiresx.exe", std::string(1 << 20, 'x'));
  EXPECT_TRUE(ThirdPartyMods(dir, "Empiresx.exe").empty());
  // One text straddles the 64 KiB read blocks, in capitals; the other sits
  // at the very end.
  std::string program((1 << 16) - 5, '\0');
  program += "EGOPLAY.DLL";
  program += std::string(300000, 'z');
  program += "Service.dll";
  put(t.path() / "Empiresx.exe", program);
  put(t.path() / "gameport.dat", "");
  put(t.path() / "EGOPlay.dll", "");
  EXPECT_EQ(ThirdPartyMods(dir, "Empiresx.exe"),
            (std::vector<std::string>{"EGOPlay.dll", "gameport.dat", "Empiresx.exe nạp egoplay.dll",
                                      "Empiresx.exe nạp service.dll"}));
}

}  // namespace
}  // namespace vln::game
