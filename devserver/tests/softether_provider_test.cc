// The SoftEther provider with Debian's real SoftEther: a VPN server with one
// hub on the test's bridge, and two players, each in a network namespace of
// its own with its own VPN client, connect to the hub through the provider,
// get their addresses and ping each other over it.
//
// Needs root and a network namespace of its own (ctest runs it under
// `unshare -n`). Every SoftEther program keeps its state in fixed folders
// under /var/lib, /var/log and /run and takes one lock there, so each
// instance (and each vpncmd that talks to it) runs in a mount namespace
// where those folders are private ones of this test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fmt/format.h>
#include <fstream>

#include "base/exec.h"
#include "netns.h"
#include "testing/tempdir.h"
#include "vpn/interfaces.h"
#include "vpn/softether/softether.h"

namespace vln::devserver::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vpn::softether::SoftEther;

constexpr const char* kLib = "/usr/libexec/softether";

class SoftEtherProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network and mount namespaces";
    if (!fs::exists(fs::path(kLib) / "vpnserver" / "vpnserver") || !fs::exists(fs::path(kLib) / "vpnclient" / "vpnclient")) {
      GTEST_SKIP() << "needs Debian's softether-vpnserver, softether-vpnclient and softether-vpncmd";
    }
    static const bool isPrivate = privateNamespace();
    if (!isPrivate) GTEST_SKIP() << "run it in a network namespace of its own (unshare -n)";
    static std::atomic<int> seq{0};
    lab_ = std::make_unique<NetLab>("vlnsoft", std::to_string(::getpid()) + "-" + std::to_string(seq++));
    ASSERT_TRUE(lab_->build(2));
    for (const char* d : {"/var/lib/softether", "/var/log/softether", "/run/softether"}) fs::create_directories(d);
    // wrap DIR PROGRAM ARGS…: PROGRAM with DIR's lib, log and run folders
    // in place of SoftEther's own.
    write(dir_.path() / "wrap",
          "#!/bin/sh\nd=$1; shift\nmkdir -p \"$d/lib\" \"$d/log\" \"$d/run\"\n"
          "exec unshare -m sh -c 'mount --bind \"$0/lib\" /var/lib/softether && mount --bind \"$0/log\" "
          "/var/log/softether && mount --bind \"$0/run\" /run/softether && exec \"$@\"' \"$d\" \"$@\"\n");
    ASSERT_TRUE(startServer());
    for (int i = 0; i < 2; ++i) {
      threads_.push_back(std::make_unique<NsThread>(lab_->ns(i)));
      ASSERT_TRUE(threads_.back()->ok());
      // The player's tools: Debian's vpncmd and vpnclient behind the wrapper.
      fs::path tools = dir_.path() / ("tools" + std::to_string(i)), state = dir_.path() / ("client" + std::to_string(i));
      fs::create_directories(tools);
      write(tools / "vpncmd", fmt::format("#!/bin/sh\nexec {} {} {}/vpncmd/vpncmd \"$@\"\n", (dir_.path() / "wrap").string(),
                                          state.string(), kLib));
      write(tools / "vpnclient", fmt::format("#!/bin/sh\nexec {} {} {}/vpnclient/vpnclient \"$@\"\n",
                                             (dir_.path() / "wrap").string(), state.string(), kLib));
      nets_.push_back(std::make_unique<SoftEther>(SoftEther::Deps{
          [tools] { return vpn::softether::locate(vpn::softether::ToolHost{"", "", tools.string()}); }, nullptr, {}}));
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < nets_.size(); ++i) {
      threads_[i]->run([&] {
        (void)nets_[i]->Disconnect(background());
        (void)winexec::Run(background(), 30s, (dir_.path() / ("tools" + std::to_string(i)) / "vpnclient").string(),
                           {"stop"});
      });
    }
    if (serverStarted_) (void)server({"stop"});
    // A SoftEther program that did not stop when told is ended here: the
    // ones in our namespaces are ours.
    for (const auto& t : threads_) killSoftEtherIn(t->run([] { return netNamespace("self"); }));
    killSoftEtherIn(netNamespace("self"));
    threads_.clear();
    lab_.reset();
  }

  // The network namespace of a process ("self" or a pid), by its link text.
  static std::string netNamespace(const std::string& pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + pid + "/task/" + (pid == "self" ? std::to_string(::gettid()) : pid) + "/ns/net", ec)
        .string();
  }
  static void killSoftEtherIn(const std::string& ns) {
    for (const auto& e : fs::directory_iterator("/proc")) {
      auto pid = e.path().filename().string();
      if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
      std::ifstream in(e.path() / "cmdline");
      std::string cmd((std::istreambuf_iterator<char>(in)), {});
      if (cmd.rfind(kLib, 0) == 0 && netNamespace(pid) == ns) ::kill(std::stoi(pid), SIGKILL);
    }
  }

  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms(0755));
  }
  winexec::RunResult server(const std::vector<std::string>& args) {
    std::vector<std::string> all = {(dir_.path() / "server").string(), std::string(kLib) + "/vpnserver/vpnserver"};
    all.insert(all.end(), args.begin(), args.end());
    return winexec::Run(background(), 30s, (dir_.path() / "wrap").string(), all);
  }
  winexec::RunResult serverCmd(const std::vector<std::string>& args) {
    std::vector<std::string> all = {(dir_.path() / "server").string(), std::string(kLib) + "/vpncmd/vpncmd",
                                    "localhost:5555", "/server"};
    all.insert(all.end(), args.begin(), args.end());
    return winexec::Run(background(), 30s, (dir_.path() / "wrap").string(), all);
  }
  // The server with hub "VLN" and the players' accounts.
  bool startServer() {
    if (!server({"start"}).err) return false;
    serverStarted_ = true;
    // The service answers a moment after its start command returns.
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
      up = serverCmd({"/cmd:ServerInfoGet"}).err.has_value();
      if (!up) std::this_thread::sleep_for(100ms);
    }
    if (!up || !serverCmd({"/cmd:HubCreate", "VLN", "/PASSWORD:hubadmin"}).err) return false;
    for (int i = 0; i < 2; ++i) {
      std::string user = "player" + std::to_string(i + 1);
      if (!serverCmd({"/HUB:VLN", "/PASSWORD:hubadmin", "/cmd:UserCreate", user, "/GROUP:none", "/REALNAME:none",
                      "/NOTE:none"})
               .err ||
          !serverCmd({"/HUB:VLN", "/PASSWORD:hubadmin", "/cmd:UserPasswordSet", user, "/PASSWORD:pw-" + user}).err) {
        return false;
      }
    }
    return true;
  }

  protocol::VPNCredential credential(int i) {
    protocol::VPNCredential c;
    c.Provider = "softether";
    c.Server = NetLab::kBridgeIP;
    c.Port = 5555;
    c.Hub = "VLN";
    c.Username = "player" + std::to_string(i + 1);
    c.Password = "pw-" + c.Username;
    c.IP = "10.88.0." + std::to_string(10 + i);
    c.Netmask = "255.255.255.0";
    return c;
  }

  vln::testing::TempDir dir_;
  bool serverStarted_ = false;
  std::unique_ptr<NetLab> lab_;
  std::vector<std::unique_ptr<NsThread>> threads_;
  std::vector<std::unique_ptr<SoftEther>> nets_;
};

TEST_F(SoftEtherProviderTest, TwoPlayersMeetOnTheHub) {
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> said;
    auto r = threads_[i]->run([&] {
      return nets_[i]->Connect(background(), credential(i), [&](const std::string& s) { said.push_back(s); });
    });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(said.back(), "Đã vào mạng LAN ảo");
    auto st = threads_[i]->run([&] { return nets_[i]->State(background()); });
    EXPECT_EQ(st, (vpn::Status{true, "softether", "VLN", credential(i).IP, ""}));
  }
  EXPECT_TRUE(lab_->in(0, "ping -c 1 -W 5 10.88.0.11"));
  EXPECT_TRUE(lab_->in(1, "ping -c 1 -W 5 10.88.0.10"));

  // Disconnect removes the account; the adapter stays for the next join.
  ASSERT_TRUE(threads_[0]->run([&] { return nets_[0]->Disconnect(background()); }));
  auto list = threads_[0]->run([&] {
    return winexec::Run(background(), 30s, (dir_.path() / "tools0" / "vpncmd").string(),
                        {"localhost", "/client", "/cmd:AccountList"});
  });
  ASSERT_TRUE(list.err) << list.output;
  EXPECT_EQ(list.output.find("AOE-VLN"), std::string::npos) << list.output;
  auto st = threads_[0]->run([&] { return nets_[0]->State(background()); });
  EXPECT_FALSE(st.Connected);
  EXPECT_TRUE(threads_[0]->run([] { return vpn::interfaceIndex("vpn_vln").has_value(); }));
}

}  // namespace
}  // namespace vln::devserver::testing
