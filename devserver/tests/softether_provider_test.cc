// The SoftEther provider with Debian's real SoftEther, on a channel of the
// dev server: the server runs against a real VPN server (it makes the
// channel's hub and each joining player's user through vpncmd), and two
// players, each in a network namespace of its own with its own VPN client,
// join the channel, connect to the hub through the provider with the
// credentials the server gave them, and ping each other over it; leaving
// the channel removes the player's user from the hub.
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
#include <sstream>

#include "auth.h"
#include "base/exec.h"
#include "fixture.h"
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

class SoftEtherProviderTest : public DevServerTest {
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
    // The VPN server's own vpncmd, as the dev server runs it.
    write(dir_.path() / "servercmd", fmt::format("#!/bin/sh\nexec {} {} {}/vpncmd/vpncmd \"$@\"\n",
                                                 (dir_.path() / "wrap").string(), (dir_.path() / "server").string(), kLib));
    auto pw = auth::generatePassword();
    ASSERT_TRUE(pw);
    admin_ = *pw;
    ASSERT_TRUE(startServer());
    softether_ = SoftEtherOptions{.host = NetLab::kBridgeIP,
                                  .port = 5555,
                                  .admin = "localhost:5555",
                                  .adminPassword = admin_,
                                  .vpncmd = (dir_.path() / "servercmd").string(),
                                  .limit = 30s};
    start();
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
    DevServerTest::TearDown();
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
  // Runs a batch of commands on the VPN server as its administrator: the
  // commands from a 0600 file, the password (once set) from a 0600 file on
  // standard input, neither on a command line.
  winexec::RunResult serverBatch(const std::vector<std::string>& commands) {
    auto in = dir_.path() / "batch", pw = dir_.path() / "admin";
    std::string text;
    for (const auto& c : commands) text += c + "\n";
    writeSecret(in, text);
    writeSecret(pw, admin_ + "\n");
    return winexec::Run(background(), 30s, "sh",
                        {"-c", "exec \"$0\" localhost:5555 /server \"/IN:$1\" < \"$2\"", (dir_.path() / "servercmd").string(),
                         in.string(), pw.string()});
  }
  static void writeSecret(const fs::path& p, const std::string& text) {
    fs::remove(p);
    std::ofstream(p) << "";
    fs::permissions(p, fs::perms(0600));
    std::ofstream(p) << text;
  }
  // A fresh VPN server, as its operator leaves it for the dev server: up,
  // with an administrator password and nothing else.
  bool startServer() {
    if (!server({"start"}).err) return false;
    serverStarted_ = true;
    // The service answers a moment after its start command returns.
    bool up = false;
    for (int i = 0; i < 50 && !up; ++i) {
      auto r = serverBatch({"ServerInfoGet"});
      up = r.err && r.output.find("completed successfully") != std::string::npos;
      if (!up) std::this_thread::sleep_for(100ms);
    }
    if (!up) return false;
    auto set = serverBatch({"ServerPasswordSet " + admin_});
    return set.err && set.output.find("completed successfully") != std::string::npos;
  }
  // The hub's user names, read by the VPN server's administrator.
  std::vector<std::string> hubUsers(const std::string& hub) {
    auto r = serverBatch({"Hub " + hub, "UserList"});
    EXPECT_TRUE(r.err) << r.output;
    std::vector<std::string> out;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("User Name") && line.find('|') != std::string::npos) {
        out.push_back(std::string(trimSpace(line.substr(line.find('|') + 1))));
      }
    }
    return out;
  }

  std::string admin_;
  bool serverStarted_ = false;
  std::unique_ptr<NetLab> lab_;
  std::vector<std::unique_ptr<NsThread>> threads_;
  std::vector<std::unique_ptr<SoftEther>> nets_;
};

TEST_F(SoftEtherProviderTest, TwoPlayersMeetOnTheChannelsHub) {
  constexpr int64_t kChannel = 3;  // the seeded SoftEther channel
  Player* players[2] = {&login("player1"), &login("player2")};
  protocol::VPNCredential creds[2];
  for (int i = 0; i < 2; ++i) {
    auto r = players[i]->api.Join(ctx(), kChannel, {});
    ASSERT_TRUE(r) << r.error().text();
    creds[i] = r->VPN;
    EXPECT_EQ(creds[i].Provider, "softether");
    EXPECT_EQ(creds[i].Server, NetLab::kBridgeIP);
    EXPECT_EQ(creds[i].Hub, "aoe1-vn3");
    std::vector<std::string> said;
    auto c = threads_[i]->run([&] {
      return nets_[i]->Connect(background(), creds[i], [&](const std::string& s) { said.push_back(s); });
    });
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(said.back(), "Đã vào mạng LAN ảo");
    auto st = threads_[i]->run([&] { return nets_[i]->State(background()); });
    EXPECT_EQ(st, (vpn::Status{true, "softether", "aoe1-vn3", creds[i].IP, ""}));
  }
  EXPECT_NE(creds[0].IP, creds[1].IP);
  EXPECT_TRUE(lab_->in(0, "ping -c 1 -W 5 " + creds[1].IP));
  EXPECT_TRUE(lab_->in(1, "ping -c 1 -W 5 " + creds[0].IP));

  // A room's host is where guests reach it on the hub, whatever address of
  // its own the client announced.
  auto room = players[0]->api.CreateRoom(ctx(), {.Name = "Hub", .MaxPlayers = 2, .HostIP = NetLab::underlayIP(0)});
  ASSERT_TRUE(room) << room.error().text();
  auto in = players[1]->api.JoinRoom(ctx(), room->Room.ID, {});
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(in->HostIP, creds[0].IP);
  EXPECT_TRUE(lab_->in(1, "ping -c 1 -W 5 " + in->HostIP));

  // Disconnect removes the client's account; the adapter stays for the
  // next join. Leaving the channel removes the player's user from the hub.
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

  EXPECT_EQ(hubUsers("aoe1-vn3"), (std::vector<std::string>{creds[0].Username, creds[1].Username}));
  ASSERT_TRUE(players[0]->api.Leave(ctx()));
  community_->softether()->flush();
  EXPECT_EQ(hubUsers("aoe1-vn3"), (std::vector<std::string>{creds[1].Username}));
}

}  // namespace
}  // namespace vln::devserver::testing
