#include "vpn/softether/softether.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/files.h"
#include "platform/platform.h"
#include "testing/tempdir.h"

namespace vln::vpn::softether {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fake vpncmd and vpnclient in a folder: every call is recorded, and the
// folder's files script the answers (see the script for their names).
constexpr const char* kFakeVpncmd = R"SH(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
if [ -z "$3" ]; then
  # No /cmd: the command comes on standard input, and is echoed after the
  # prompt as the real one does.
  IFS= read -r line
  echo "stdin: $line" >> "$d/calls"
  echo "VPN Client>$line"
  cmd=${line%% *}
else
  cmd=${3#/cmd:}
fi
case "$cmd" in
AccountList)
  if [ -f "$d/service_after" ]; then
    [ -f "$d/installed" ] || { echo "Error code 1: connection to the client service failed"; exit 1; }
    n=$(($(cat "$d/tries" 2>/dev/null || echo 0) + 1)); echo $n > "$d/tries"
    [ $n -ge $(cat "$d/service_after") ] || { echo "Error code 1"; exit 1; }
  fi
  echo "Account List" ;;
NicList) cat "$d/niclist" 2>/dev/null ;;
NicCreate)
  [ -f "$d/niccreate_fails" ] && { echo "Error code 32: the virtual adapter driver is missing"; exit 32; }
  echo "The command completed successfully." ;;
AccountPasswordSet)
  [ -f "$d/password_fails" ] && { echo "Error code 36: the account does not exist"; exit 36; } ;;
AccountStatusGet)
  [ -f "$d/status_fails" ] && { echo "Error code 37: not connected"; exit 37; }
  if [ -f "$d/session" ]; then echo "Session Status|Connection Completed (Session Established)"
  else echo "Session Status|Retrying"; fi ;;
esac
exit 0
)SH";

constexpr const char* kFakeVpnclient = R"SH(#!/bin/sh
d=$(dirname "$0")
echo "vpnclient $*" >> "$d/calls"
touch "$d/installed"
)SH";

#ifdef _WIN32
// What the client asks SoftEther's client program to do when its service is
// not there.
const char* const kInstallCall = "vpnclient /install /silent";
const std::string kDisableUdp;
#else
const char* const kInstallCall = "vpnclient start";
const std::string kDisableUdp = " /DISABLEUDP:no";
#endif

class SoftEtherTest : public ::testing::Test {
 protected:
  SoftEtherTest() {
    fs::create_directories(tools_);
#ifdef _WIN32
    // The tools as the client ships them: the "vpn" folder beside the
    // program, here our stand-in program under their names (in a folder
    // whose name is not ASCII, as a player's user folder may be).
    const fs::path fake = platform::programPath().value().parent_path() / "vln_faketool.exe";
    fs::copy_file(fake, tools_ / "vpncmd.exe");
    fs::copy_file(fake, tools_ / "vpnclient.exe");
#else
    write("vpncmd", kFakeVpncmd, 0755);
    write("vpnclient", kFakeVpnclient, 0755);
#endif
    write("niclist", "Item|Value\nVirtual Network Adapter Name|VLN\nStatus|Enabled\n");
  }
  void write(const std::string& name, const std::string& text, int mode = 0644) {
    std::ofstream(tools_ / name) << text;
    fs::permissions(tools_ / name, fs::perms(mode));
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::ifstream in(tools_ / "calls");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  ToolHost host() {
#ifdef _WIN32
    return ToolHost{tools_.parent_path(), "", ""};
#else
    return ToolHost{"", "", tools_.string()};
#endif
  }
  SoftEther make() {
    return SoftEther(SoftEther::Deps{
        [this] { return locate(host()); }, &clock_,
        [this](const Context&, const std::string& desc, const std::string& ip, const std::string& mask) -> vln::Status {
          configured_.push_back(desc + " " + ip + " " + mask);
          return {};
        }});
  }
  // Runs op while moving the manual clock whenever it sleeps.
  template <class F>
  auto driven(F op) {
    auto f = std::async(std::launch::async, op);
    while (f.wait_for(0ms) != std::future_status::ready) {
      auto [ctx, cancel] = with_timeout(background(), 20ms);
      if (clock_.await_sleepers(1, ctx)) clock_.advance(clock_.sleepers() ? 500ms : 0ms);
      cancel();
    }
    return f.get();
  }
  protocol::VPNCredential cred() {
    protocol::VPNCredential c;
    c.Provider = "softether";
    c.Server = "vpn.example";
    c.Port = 5555;
    c.Hub = "AOE1";
    c.Username = "player1";
    c.Password = "s3cret-pw";
    c.IP = "10.88.0.10";
    c.Netmask = "255.255.255.0";
    return c;
  }

  vln::testing::TempDir dir_;
#ifdef _WIN32
  fs::path tools_ = dir_.path() / u8"Người chơi" / "vpn";
#else
  fs::path tools_ = dir_.path();
#endif
  ManualClock clock_;
  std::vector<std::string> configured_;
};

TEST_F(SoftEtherTest, LocateFindsTheToolsOrSaysToReinstall) {
#ifndef _WIN32
  // Debian's tools on the search path.
  auto t = locate(ToolHost{"", "", "/nonexistent:" + dir_.path().string()});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->vpncmd, dir_.path() / "vpncmd");
  EXPECT_EQ(t->vpnclient, dir_.path() / "vpnclient");
#else
  // The search path is never used on Windows: a vpncmd there is not ours.
  const std::u8string folder = tools_.u8string();
  EXPECT_FALSE(locate(ToolHost{"", "", std::string(folder.begin(), folder.end())}));
  Result<Tools> t;
#endif
  // The Windows names in the "vpn" folder beside the program come first.
  vln::testing::TempDir prog;
  fs::create_directories(prog.path() / "vpn");
  std::ofstream(prog.path() / "vpn" / "vpncmd.exe") << "";
  t = locate(ToolHost{prog.path(), "", dir_.path().string()});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->vpncmd, prog.path() / "vpn" / "vpncmd.exe");
  EXPECT_EQ(t->vpnclient, prog.path() / "vpn" / "vpnclient.exe");
  std::ofstream(prog.path() / "vpn" / "vpncmd_x64.exe") << "";
  EXPECT_EQ(locate(ToolHost{prog.path(), "", ""})->vpncmd, prog.path() / "vpn" / "vpncmd_x64.exe");

  SoftEther none(SoftEther::Deps{[] { return locate(ToolHost{"", "", "/nonexistent"}); }, &clock_, {}});
  const std::string text = "không tìm thấy thành phần VPN (thư mục vpn\\). Hãy cài lại Zera Velmora";
  EXPECT_EQ(none.Prepare(background(), nullptr).error().text(), text);
  EXPECT_EQ(none.Connect(background(), cred(), nullptr).error().text(), text);
  EXPECT_EQ(none.State(background()).Detail, text);
  EXPECT_TRUE(none.Disconnect(background()));
}

TEST(HasNicRow, MatchesTheNameRowExactly) {
  struct Case {
    std::string out;
    bool want;
  } cases[] = {
      {"Virtual Network Adapter Name|VLN\n", true},
      {"Virtual Network Adapter Name|VLN2\n", false},
      {"Virtual Network Adapter Name| VLN \r\n", true},
      {"Status|VLN\n", false},
      {"Name|VLN|x\n", false},
      {"NAME|vln\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasNicRow(c.out, "VLN"), c.want) << c.out;
}

TEST(PrefixLength, OfDottedMasks) {
  EXPECT_EQ(prefixLength("255.255.255.0"), 24);
  EXPECT_EQ(prefixLength("255.255.0.0"), 16);
  EXPECT_EQ(prefixLength("255.255.255.255"), 32);
  EXPECT_EQ(prefixLength("0.0.0.0"), 0);
  EXPECT_EQ(prefixLength("255.0.255.0"), std::nullopt);
  EXPECT_EQ(prefixLength("255.255.255"), std::nullopt);
}

TEST_F(SoftEtherTest, PrepareInstallsTheServiceAndWaitsForIt) {
  write("service_after", "3");
  auto net = make();
  std::vector<std::string> said;
  auto t0 = clock_.now();
  ASSERT_TRUE(driven([&] { return net.Prepare(background(), [&](const std::string& s) { said.push_back(s); }); }));
  // Three tries after the install, 500 ms before each.
  EXPECT_EQ(clock_.now() - t0, 1500ms);
  EXPECT_EQ(said, std::vector<std::string>{"Đang cài dịch vụ VPN…"});
  auto c = calls();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(c[0], "localhost /client /cmd:AccountList");
  EXPECT_EQ(c[1], kInstallCall);
  EXPECT_EQ(c.back(), "localhost /client /cmd:NicEnable VLN");
}

TEST_F(SoftEtherTest, PrepareGivesUpOnAServiceThatNeverStarts) {
  write("service_after", "99");
  auto net = make();
  auto r = driven([&] { return net.Prepare(background(), nullptr); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("dịch vụ VPN không khởi động được: ")) << r.error().text();
}

TEST_F(SoftEtherTest, PrepareCreatesTheAdapterOnlyWhenMissing) {
  struct Case {
    std::string niclist;
    bool creates;
  } cases[] = {
      {"Item|Value\nVirtual Network Adapter Name|VLN\n", false},
      {"VPN Client Adapter - VLN\n", false},
      {"Item|Value\nVirtual Network Adapter Name|VLN2\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    fs::remove(tools_ / "calls");
    write("niclist", c.niclist);
    auto net = make();
    std::vector<std::string> said;
    ASSERT_TRUE(net.Prepare(background(), [&](const std::string& s) { said.push_back(s); }));
    auto cl = calls();
    bool created = std::find(cl.begin(), cl.end(), "localhost /client /cmd:NicCreate VLN") != cl.end();
    EXPECT_EQ(created, c.creates) << c.niclist;
    EXPECT_EQ(said.size(), c.creates ? 1u : 0u);
  }
}

TEST_F(SoftEtherTest, NicCreateFailureWithoutTheDriverInstallerNamesIt) {
  write("niclist", "");
  write("niccreate_fails", "");
  auto net = make();
  auto r = net.Prepare(background(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("không tạo được card mạng ảo: ")) << r.error().text();
  EXPECT_NE(r.error().text().find("NicCreate"), std::string::npos);
  EXPECT_NE(r.error().text().find("driver is missing"), std::string::npos);
}

TEST_F(SoftEtherTest, ConnectSetsUpTheAccountAndWaitsForTheSession) {
  write("session", "");
  auto net = make();
  std::vector<std::string> said;
  ASSERT_TRUE(net.Connect(background(), cred(), [&](const std::string& s) { said.push_back(s); }));
  EXPECT_EQ(said, (std::vector<std::string>{"Đang cấu hình kết nối…", "Đang kết nối tới máy chủ VPN…",
                                            "Đang gán địa chỉ mạng LAN ảo 10.88.0.10…", "Đã vào mạng LAN ảo"}));
  EXPECT_EQ(configured_, std::vector<std::string>{"VPN Client Adapter - VLN 10.88.0.10 255.255.255.0"});
  auto c = calls();
  std::vector<std::string> tail(c.end() - 10, c.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "localhost /client /cmd:AccountDisconnect AOE-VLN",
                      "localhost /client /cmd:AccountDelete AOE-VLN",
                      "localhost /client /cmd:AccountCreate AOE-VLN /SERVER:vpn.example:5555 /HUB:AOE1 "
                      "/USERNAME:player1 /NICNAME:VLN",
                      "localhost /client",
                      "stdin: AccountPasswordSet AOE-VLN \"/PASSWORD:s3cret-pw\" /TYPE:standard",
                      "localhost /client /cmd:AccountDetailSet AOE-VLN /MAXTCP:8 /INTERVAL:1 /TTL:0 /HALF:no "
                      "/BRIDGE:no /MONITOR:no /NOTRACK:no /NOQOS:yes" + kDisableUdp,
                      "localhost /client /cmd:AccountCompressDisable AOE-VLN",
                      "localhost /client /cmd:AccountRetrySet AOE-VLN /NUM:999 /INTERVAL:5",
                      "localhost /client /cmd:AccountConnect AOE-VLN",
                      "localhost /client /cmd:AccountStatusGet AOE-VLN",
                  }));
  auto st = net.State(background());
  EXPECT_EQ(st, (Status{true, "softether", "AOE1", "10.88.0.10", ""}));
  ASSERT_TRUE(net.Disconnect(background()));
  c = calls();
  EXPECT_EQ(c[c.size() - 2], "localhost /client /cmd:AccountDisconnect AOE-VLN");
  EXPECT_EQ(c.back(), "localhost /client /cmd:AccountDelete AOE-VLN");
  st = net.State(background());
  EXPECT_EQ(st.Hub, "");
}

TEST_F(SoftEtherTest, ASessionThatNeverComesUpTimesOutAndDisconnects) {
  auto net = make();
  auto t0 = clock_.now();
  auto r = driven([&] { return net.Connect(background(), cred(), nullptr); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "kết nối VPN quá thời gian, hãy kiểm tra mạng hoặc tường lửa");
  EXPECT_GE(clock_.now() - t0, 30s);
  EXPECT_LT(clock_.now() - t0, 32s);
  EXPECT_EQ(calls().back(), "localhost /client /cmd:AccountDisconnect AOE-VLN");
  EXPECT_TRUE(configured_.empty());
  EXPECT_FALSE(net.State(background()).Connected);
}

TEST_F(SoftEtherTest, ThePasswordReachesVpncmdOnlyOnItsStandardInput) {
  // Blanks and double quotes survive vpncmd's quoting; a control character
  // would split the command, so it is refused before the account is made.
  struct Case {
    std::string password, line, error;
  } cases[] = {
      {"s3cret-pw", "AccountPasswordSet AOE-VLN \"/PASSWORD:s3cret-pw\" /TYPE:standard", ""},
      {"two words \"q\"", "AccountPasswordSet AOE-VLN \"/PASSWORD:two words \"\"q\"\"\" /TYPE:standard", ""},
      {"pw\nAccountDelete AOE-VLN", "", "mật khẩu VPN của kênh không hợp lệ (có ký tự điều khiển)"},
  };
  for (const auto& c : cases) {
    fs::remove(tools_ / "calls");
    write("session", "");
    auto net = make();
    auto cr = cred();
    cr.Password = c.password;
    auto r = net.Connect(background(), cr, nullptr);
    std::vector<std::string> stdinLines;
    for (const auto& call : calls()) {
      if (call.starts_with("stdin: ")) {
        stdinLines.push_back(call.substr(7));
      } else {
        // What stood on a command line.
        EXPECT_EQ(call.find("PASSWORD"), std::string::npos) << call;
        EXPECT_EQ(call.find(c.password), std::string::npos) << call;
      }
    }
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(stdinLines, std::vector<std::string>{c.line});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_TRUE(stdinLines.empty());
      auto all = calls();
      EXPECT_EQ(std::count_if(all.begin(), all.end(),
                              [](const std::string& l) { return l.find("AccountCreate") != std::string::npos; }),
                0);
    }
  }
}

TEST_F(SoftEtherTest, ThePasswordNeverShows) {
  write("password_fails", "");
  auto net = make();
  auto r = net.Connect(background(), cred(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().find("s3cret-pw"), std::string::npos) << r.error().text();
  EXPECT_NE(r.error().text().find("/PASSWORD:***"), std::string::npos) << r.error().text();
  fs::remove(tools_ / "password_fails");
  write("session", "");
  ASSERT_TRUE(net.Connect(background(), cred(), nullptr));
  write("status_fails", "");
  auto st = net.State(background());
  EXPECT_FALSE(st.Connected);
  EXPECT_EQ(toJson(st).dump().find("s3cret-pw"), std::string::npos);
  EXPECT_NE(st.Detail.find("not connected"), std::string::npos);
}

}  // namespace
}  // namespace vln::vpn::softether
