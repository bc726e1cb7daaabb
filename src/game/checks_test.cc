#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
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
using Rule = fakes::FakeTools::Rule;

Rule with(Rule r, const std::string& key, const std::string& value) {
  r[key] = value;
  return r;
}
Rule allow(const std::string& program, const std::string& dir) {
  return {{"name", "Mine"}, {"dir", dir}, {"action", "allow"}, {"program", program}};
}
std::string upperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_ = t_.path() / "AOE";
    put(game_ / "Empiresx.exe", "game");
    // 64-bit Windows holds dplaysvr.exe twice: the 32-bit copy DirectPlay
    // games use, and the 64-bit one.
    put(wow(), "dplay32");
    put(t_.path() / "Windows" / "System32" / "dplaysvr.exe", "dplay64");
    systemRoot_.emplace("SystemRoot", (t_.path() / "Windows").string());
  }
  fs::path wow() const { return t_.path() / "Windows" / "SysWOW64" / "dplaysvr.exe"; }
  // The machine's rules on one program.
  std::vector<Rule> rulesOn(const std::string& program) const {
    std::vector<Rule> out;
    for (auto& r : tools_.rules()) {
      if (r["program"] == program) out.push_back(r);
    }
    return out;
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

TEST_F(ChecksTest, RulesForBothDirectPlayCopiesAndTheGameHoldTogether) {
  const std::string dir = game_.string();
  const std::string exe = (game_ / "Empiresx.exe").string();
  const std::string sys = (t_.path() / "Windows" / "System32" / "dplaysvr.exe").string();
  const std::string client = (t_.path() / "ZeraVelmora").string();
  put(client, "client");
  const std::vector<std::string> extras = {client, (t_.path() / "missing-helper.exe").string()};
  const std::vector<std::string> targets = {exe, wow().string(), sys, client};
  EXPECT_EQ(firewallTargets(dir, "Empiresx.exe", extras), targets);

  auto before = CheckFirewall(background(), dir, "Empiresx.exe", extras);
  EXPECT_FALSE(before.ok);
  for (const auto& t : targets) {
    EXPECT_NE(before.detail.find("Chưa có quy tắc cho phép " + t + " (vào và ra)"), std::string::npos) << before.detail;
  }

  ASSERT_TRUE(AddFirewallRules(background(), dir, "Empiresx.exe", extras));
  auto after = CheckFirewall(background(), dir, "Empiresx.exe", extras);
  EXPECT_TRUE(after.ok) << after.detail;
  EXPECT_EQ(after.detail, "Đã cho phép 4 chương trình, cả chiều vào và ra");
  // An inbound and an outbound rule per program, under a name no other
  // program's rule has.
  std::map<std::string, std::set<std::string>> programsOfName;
  for (auto& r : tools_.rules()) programsOfName[r["name"]].insert(r["program"]);
  EXPECT_EQ(programsOfName.size(), targets.size());
  for (const auto& t : targets) {
    auto rules = rulesOn(t);
    ASSERT_EQ(rules.size(), 2u) << t;
    EXPECT_EQ(rules[0]["dir"] + " " + rules[1]["dir"], "in out") << t;
    EXPECT_EQ(programsOfName[rules[0]["name"]], std::set<std::string>{t});
  }

  // In place: a second repair (every room join repairs when the check
  // fails) only reads the rules.
  tools_.clearRuns();
  ASSERT_TRUE(AddFirewallRules(background(), dir, "Empiresx.exe", extras));
  EXPECT_EQ(tools_.runs(), (Runs{{"netsh", "advfirewall", "firewall", "show", "rule", "name=all", "verbose"}}));

  // The game moved: the rules of the old path let nothing of the new one
  // through, and the repair gives the new path its own.
  fs::path moved = t_.path() / "Games" / "AOE";
  put(moved / "Empiresx.exe", "game");
  const std::string movedExe = (moved / "Empiresx.exe").string();
  auto stale = CheckFirewall(background(), moved.string(), "Empiresx.exe", extras);
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.detail, "Chưa có quy tắc cho phép " + movedExe + " (vào và ra)");
  ASSERT_TRUE(AddFirewallRules(background(), moved.string(), "Empiresx.exe", extras));
  EXPECT_EQ(rulesOn(movedExe).size(), 2u);
  EXPECT_TRUE(CheckFirewall(background(), moved.string(), "Empiresx.exe", extras).ok);
}

TEST_F(ChecksTest, FirewallCheckReadsWhatEachRuleDoes) {
  // A Vietnamese folder, read back from netsh's listing in the code page
  // of the machine's consoles: the system's, and Vietnamese Windows' 1258.
  const fs::path folder = t_.path() / toPath("Trò chơi") / toPath("Đế Chế");
  put(folder / "Empiresx.exe", "game");
  const std::string dir = fromPath(folder);
  const std::string exe = fromPath(folder / "Empiresx.exe");
  const std::string other = fromPath(t_.path() / "Other" / "Empiresx.exe");
  const std::vector<Rule> ours = {allow(exe, "in"), allow(exe, "out")};
  // What Windows makes when the player cancels its prompt: inbound TCP and
  // UDP blocks on the current profile, the path in small letters.
  const Rule prompt = {{"name", "Age of Empires"}, {"dir", "in"},          {"action", "block"},
                       {"protocol", "tcp"},        {"profile", "public"}, {"program", lowerAscii(exe)}};
  struct Case {
    const char* what;
    std::vector<Rule> rules;  // the rules on the game's program (the others keep ours)
    bool ok;
    std::string detail;  // a part of the detail
  };
  const std::vector<Case> cases = {
      {"the rules as added", ours, true, "Đã cho phép 3 chương trình"},
      {"inbound rule disabled", {with(ours[0], "enable", "no"), ours[1]}, false,
       "Chưa có quy tắc cho phép " + exe + " (chiều vào)"},
      {"inbound only", {ours[0]}, false, "Chưa có quy tắc cho phép " + exe + " (chiều ra)"},
      {"Windows' block rule from a cancelled prompt", {ours[0], ours[1], prompt}, false,
       "Tường lửa đang chặn " + exe + " (quy tắc \"Age of Empires\")"},
      {"a disabled block rule", {ours[0], ours[1], with(prompt, "enable", "no")}, true, "Đã cho phép"},
      {"a block rule on dplaysvr.exe, written with %SystemRoot%",
       {ours[0], ours[1],
        {{"name", "DirectPlay"}, {"dir", "out"}, {"action", "block"}, {"program", "%SystemRoot%\\SysWOW64\\dplaysvr.exe"}}},
       false, "Tường lửa đang chặn " + wow().string() + " (quy tắc \"DirectPlay\")"},
      {"rules of another program of that name", {allow(other, "in"), allow(other, "out")}, false,
       "Chưa có quy tắc cho phép " + exe + " (vào và ra)"},
      {"the path in other letters' case", {allow(upperAscii(exe), "in"), allow(upperAscii(exe), "out")}, true,
       "Đã cho phép"},
      {"TCP only", {with(ours[0], "protocol", "tcp"), with(ours[1], "protocol", "tcp")}, false, "(vào và ra)"},
      {"the private profile only", {with(ours[0], "profile", "private"), with(ours[1], "profile", "private")}, false,
       "(vào và ra)"},
      {"one remote address", {ours[0], with(ours[1], "remoteip", "10.1.2.3")}, false, "(chiều ra)"},
  };
  for (unsigned cp : {0u, 1258u}) {
    SCOPED_TRACE(cp == 0 ? "the system's code page" : "code page 1258");
    if (cp != 0) tools_.setConsoleCodePage(cp);
    auto check = [&] {
      return cp == 0 ? CheckFirewall(background(), dir, "Empiresx.exe", {})
                     : CheckFirewall(background(), dir, "Empiresx.exe", {}, cp);
    };
    tools_.setRules({});
    ASSERT_TRUE(cp == 0 ? AddFirewallRules(background(), dir, "Empiresx.exe", {})
                        : AddFirewallRules(background(), dir, "Empiresx.exe", {}, cp));
    ASSERT_TRUE(check().ok) << check().detail;
    std::vector<Rule> others;
    for (auto& r : tools_.rules()) {
      if (r["program"] != exe) others.push_back(r);
    }
    ASSERT_EQ(others.size(), 4u);
    for (const auto& c : cases) {
      std::vector<Rule> machine = others;
      machine.insert(machine.end(), c.rules.begin(), c.rules.end());
      tools_.setRules(machine);
      auto st = check();
      EXPECT_EQ(st.ok, c.ok) << c.what << ": " << st.detail;
      EXPECT_NE(st.detail.find(c.detail), std::string::npos) << c.what << ": " << st.detail;
    }
  }
}

TEST_F(ChecksTest, RepairClearsOldNamesAndBlocksOnOurProgramsOnly) {
  const std::string dir = game_.string();
  const std::string exe = (game_ / "Empiresx.exe").string();
  const std::string sys = (t_.path() / "Windows" / "System32" / "dplaysvr.exe").string();
  const std::string steam = (t_.path() / "Steam" / "steam.exe").string();
  const Rule block = {{"name", "Age of Empires"}, {"dir", "in"}, {"action", "block"}, {"protocol", "udp"},
                      {"program", exe}};
  // What an earlier version left: one name per file name, so the System32
  // copy's pair replaced the SysWOW64 copy's; and an older name still.
  tools_.setRules({
      {{"name", "LangVelmora Empiresx.exe"}, {"dir", "in"}, {"action", "allow"}, {"program", exe}},
      {{"name", "LangVelmora Empiresx.exe"}, {"dir", "out"}, {"action", "allow"}, {"program", exe}},
      {{"name", "LangVelmora dplaysvr.exe"}, {"dir", "in"}, {"action", "allow"}, {"program", sys}},
      {{"name", "LangVelmora dplaysvr.exe"}, {"dir", "out"}, {"action", "allow"}, {"program", sys}},
      {{"name", "AOE-VLN Empiresx.exe"}, {"dir", "in"}, {"action", "allow"}, {"program", "C:\\Old\\Empiresx.exe"}},
      block,
      with(block, "protocol", "tcp"),
      // Another program's rules, one of them under the same name.
      with(block, "program", steam),
      allow(steam, "in"),
  });
  // The old rules still count for what they let through.
  auto before = CheckFirewall(background(), dir, "Empiresx.exe", {});
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.detail, "Tường lửa đang chặn " + exe + " (quy tắc \"Age of Empires\"); Chưa có quy tắc cho phép " +
                               wow().string() + " (vào và ra)");

  ASSERT_TRUE(AddFirewallRules(background(), dir, "Empiresx.exe", {}));
  auto after = CheckFirewall(background(), dir, "Empiresx.exe", {});
  EXPECT_TRUE(after.ok) << after.detail;
  std::vector<std::string> names;
  for (auto& r : tools_.rules()) names.push_back(r["name"] + " " + r["dir"] + " " + r["program"]);
  const std::vector<std::string> want = {
      "Age of Empires in " + steam,
      "Mine in " + steam,
      firewallRuleName(exe) + " in " + exe,
      firewallRuleName(exe) + " out " + exe,
      firewallRuleName(wow().string()) + " in " + wow().string(),
      firewallRuleName(wow().string()) + " out " + wow().string(),
      firewallRuleName(sys) + " in " + sys,
      firewallRuleName(sys) + " out " + sys,
  };
  EXPECT_EQ(names, want);
}

TEST(FirewallRuleName, OneNamePerFileAsWindowsComparesPaths) {
  // The file name as given, for the player who reads the firewall's list,
  // then the hash of the whole path that tells two files apart.
  auto hash = [](const std::string& path) {
    const std::string name = firewallRuleName(path);
    return name.substr(name.rfind(' ') + 1);
  };
  const std::string wow = "C:\\Windows\\SysWOW64\\dplaysvr.exe";
  EXPECT_TRUE(firewallRuleName(wow).starts_with("LangVelmora dplaysvr.exe ")) << firewallRuleName(wow);
  EXPECT_EQ(hash(wow).size(), 8u);
  EXPECT_NE(hash(wow), hash("C:\\Windows\\System32\\dplaysvr.exe"));
  EXPECT_NE(hash("D:\\Đế Chế\\Empiresx.exe"), hash("D:\\Đế Chê\\Empiresx.exe"));
  for (const char* same : {"c:\\windows\\syswow64\\DPLAYSVR.EXE", "C:/Windows/SysWOW64/dplaysvr.exe"}) {
    EXPECT_EQ(hash(same), hash(wow)) << same;
  }
  EXPECT_EQ(hash("D:\\TRÒ CHƠI\\ĐẾ CHẾ\\EMPIRESX.EXE"), hash("D:\\Trò chơi\\Đế Chế\\Empiresx.exe"));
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
