// SoftEther credentials against a fake vpncmd that behaves like Debian's
// for the commands the server uses: it reads the administrator password
// from its standard input (asking again for ever when it is wrong, as the
// real one does), runs the batch of its `/IN:` file against hubs and users
// kept as folders and files, echoes each command after a "VPN Server…>"
// prompt and answers with SoftEther's error codes. It records its command
// lines and the mode of every command file it was given.
#include <sys/stat.h>

#include <fstream>

#include "base/files.h"
#include "fixture.h"

namespace vln::devserver::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFakeVpncmd = R"sh(#!/bin/sh
# $1 = server address, $2 = /server, $3 = /IN:<file>
state=$FAKE_SE_STATE
echo "$*" >> "$state/argv"
echo "vpncmd command - SoftEther VPN Command Line Management Utility"
if [ -f "$state/down" ]; then
  echo "Error occurred. (Error code: 1)"
  echo "Connection to the server failed."
  exit 1
fi
in=${3#/IN:}
stat -c %a "$in" >> "$state/modes"
if [ -s "$state/admin" ]; then
  IFS= read -r pw || pw=
  if [ "$pw" != "$(cat "$state/admin")" ]; then
    echo "Password: ****"
    echo "Access has been denied. Possibly the password is incorrect."
    # The real one asks again and again; only being killed ends it.
    while :; do sleep 1; done
  fi
  echo "Password: ****"
fi
echo
echo "Connection has been established with VPN Server \"$1\"."
echo
hub=
ok() { echo "The command completed successfully."; echo; }
err() { echo "Error occurred. (Error code: $1)"; echo "$2"; }
while IFS= read -r line; do
  echo "VPN Server${hub:+/$hub}>$line"
  set -- $line
  cmd=$1; name=$2
  echo "$cmd command"
  if [ -f "$state/fail-$cmd" ]; then err "$(cat "$state/fail-$cmd")" "Failed."; continue; fi
  u="$state/hubs/$hub/$name"
  case $cmd in
    HubCreate) if [ -d "$state/hubs/$name" ]; then err 57 "The Virtual Hub already exists."; else mkdir -p "$state/hubs/$name"; ok; fi ;;
    Hub) if [ -d "$state/hubs/$name" ]; then hub=$name; ok; else err 8 "The specified Virtual Hub does not exist."; fi ;;
    UserCreate) if [ -e "$u" ]; then err 66 "The user already exists."; else : > "$u"; ok; fi ;;
    UserPasswordSet) if [ -e "$u" ]; then echo "password=${3#/PASSWORD:}" >> "$u"; ok; else err 29 "Object not found."; fi ;;
    UserExpiresSet) if [ -e "$u" ]; then echo "expires=${line#*/EXPIRES:}" | tr -d '"' >> "$u"; ok; else err 29 "Object not found."; fi ;;
    UserDelete) if [ -e "$u" ]; then rm "$u"; ok; else err 29 "Object not found."; fi ;;
    UserList)
      echo "Item            |Value"
      for f in "$state/hubs/$hub"/*; do [ -e "$f" ] && echo "User Name       |$(basename "$f")"; done
      ok ;;
    *) err 31 "Unknown command." ;;
  esac
done < "$in"
)sh";

class SoftEtherTest : public DevServerTest {
 protected:
  void SetUp() override {
    state_ = dir_.path() / "se";
    fs::create_directories(state_ / "hubs");
    write(dir_.path() / "vpncmd", kFakeVpncmd);
    fs::permissions(dir_.path() / "vpncmd", fs::perms(0755));
    ::setenv("FAKE_SE_STATE", state_.c_str(), 1);
    write(state_ / "admin", kAdmin);
    softether_ = options();
    start();
  }
  void TearDown() override {
    DevServerTest::TearDown();
    ::unsetenv("FAKE_SE_STATE");
  }

  SoftEtherOptions options() {
    return SoftEtherOptions{.host = "vpn.example",
                            .port = 5555,
                            .admin = "localhost:5555",
                            .adminPassword = kAdmin,
                            .vpncmd = (dir_.path() / "vpncmd").string(),
                            .limit = std::chrono::seconds(10),
                            .now = [this] { return nowUnix() + skew_.load(); }};
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const fs::path& p) {
    auto r = files::readFile(p);
    return r ? std::string(r->begin(), r->end()) : std::string();
  }
  // What the fake keeps of a hub user: "password=…" and "expires=…" lines.
  std::string user(const std::string& name) { return read(state_ / "hubs" / "aoe1-vn3" / name); }
  bool userExists(const std::string& name) { return fs::exists(state_ / "hubs" / "aoe1-vn3" / name); }

  static constexpr const char* kAdmin = "adm-Secret-42";
  static constexpr int64_t kChannel = 3;
  fs::path state_;
};

TEST_F(SoftEtherTest, JoinIssuesAHubUserWithAFreshPassword) {
  // The hub was made at the start.
  EXPECT_TRUE(fs::is_directory(state_ / "hubs" / "aoe1-vn3"));
  EXPECT_FALSE(fs::exists(state_ / "hubs" / "aoe1-vn1"));

  auto& p = login("player1");
  auto r = join(p, kChannel);
  const std::string name = "vln-" + std::to_string(p.user.ID);
  EXPECT_EQ(r.VPN.Provider, "softether");
  EXPECT_EQ(r.VPN.Server, "vpn.example");
  EXPECT_EQ(r.VPN.Port, 5555);
  EXPECT_EQ(r.VPN.Hub, "aoe1-vn3");
  EXPECT_EQ(r.VPN.Username, name);
  EXPECT_EQ(r.VPN.Password.size(), 16u);
  EXPECT_EQ(r.VPN.IP, "10.77.3.10");
  EXPECT_EQ(r.VPN.Netmask, "255.255.255.0");
  EXPECT_FALSE(r.VPN.Nebula);
  EXPECT_EQ(user(name), "password=" + r.VPN.Password + "\nexpires=" + vpncmdTime(r.VPN.ExpiresAt.unix()) + "\n");

  // A renewal keeps the user and the address, with a new password and end.
  skew_ = 600;
  auto again = join(p, kChannel);
  EXPECT_EQ(again.VPN.Username, name);
  EXPECT_EQ(again.VPN.IP, r.VPN.IP);
  EXPECT_NE(again.VPN.Password, r.VPN.Password);
  EXPECT_NE(user(name).find("password=" + again.VPN.Password + "\nexpires=" + vpncmdTime(again.VPN.ExpiresAt.unix())),
            std::string::npos)
      << user(name);

  // No secret ever stood on vpncmd's command line; each command file was
  // private to the server and is gone.
  auto argv = read(state_ / "argv");
  EXPECT_EQ(argv.find(kAdmin), std::string::npos) << argv;
  EXPECT_EQ(argv.find(r.VPN.Password), std::string::npos) << argv;
  EXPECT_EQ(argv.find("PASSWORD"), std::string::npos) << argv;
  auto modes = read(state_ / "modes");
  EXPECT_FALSE(modes.empty());
  for (size_t i = 0; i < modes.size(); i += 4) EXPECT_EQ(modes.substr(i, 4), "600\n") << modes;
  for (const auto& e : fs::directory_iterator(dir_.path() / "data" / "softether")) ADD_FAILURE() << e.path();
}

TEST_F(SoftEtherTest, TheHubUserGoesWithThePlayer) {
  auto& p1 = login("player1");
  auto& p2 = login("player2");
  const std::string u1 = "vln-" + std::to_string(p1.user.ID), u2 = "vln-" + std::to_string(p2.user.ID);
  struct Case {
    const char* how;
    std::function<void()> leave;
  } cases[] = {
      {"leave", [&] { EXPECT_TRUE(p1.api.Leave(ctx())); }},
      {"another channel", [&] { EXPECT_EQ(join(p1, 1).VPN.Provider, "noop"); }},
      {"logout", [&] { EXPECT_TRUE(p1.api.Logout(ctx())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    join(p1, kChannel);
    join(p2, kChannel);
    ASSERT_TRUE(userExists(u1));
    c.leave();
    community_->softether()->flush();
    EXPECT_FALSE(userExists(u1));
    EXPECT_TRUE(userExists(u2));
  }
}

TEST_F(SoftEtherTest, ExpiredUsersAreRemovedUnlessRenewed) {
  auto& p1 = login("player1");
  auto& p2 = login("player2");
  auto first = join(p1, kChannel);
  skew_ = 3600;
  join(p2, kChannel);  // ends an hour after the first
  const std::string u1 = "vln-" + std::to_string(p1.user.ID), u2 = "vln-" + std::to_string(p2.user.ID);

  skew_ = first.VPN.ExpiresAt.unix() - nowUnix() - 1;
  community_->softether()->removeExpired();
  community_->softether()->flush();
  EXPECT_TRUE(userExists(u1));

  skew_ = first.VPN.ExpiresAt.unix() - nowUnix();
  community_->softether()->removeExpired();
  community_->softether()->flush();
  EXPECT_FALSE(userExists(u1));
  EXPECT_TRUE(userExists(u2));
}

TEST_F(SoftEtherTest, RoomHostIsTheHostsAddressOnTheHub) {
  auto& host = login("player1");
  auto& guest = login("player2");
  auto h = join(host, kChannel);
  join(guest, kChannel);
  // The client announces its route to the Internet; guests must reach it
  // on the hub.
  auto room = host.api.CreateRoom(ctx(), {.Name = "Phòng SE", .MaxPlayers = 4, .HostIP = "192.168.1.7"});
  ASSERT_TRUE(room) << room.error().text();
  EXPECT_EQ(room->HostIP, h.VPN.IP);
  EXPECT_EQ(room->Room.HostIP, h.VPN.IP);
  auto in = guest.api.JoinRoom(ctx(), room->Room.ID, {});
  ASSERT_TRUE(in) << in.error().text();
  EXPECT_EQ(in->HostIP, h.VPN.IP);
}

TEST_F(SoftEtherTest, UsersLeftByAnEarlierRunAreRemovedAtStart) {
  stop();
  write(state_ / "hubs" / "aoe1-vn3" / "vln-77", "password=old\n");
  write(state_ / "hubs" / "aoe1-vn3" / "operator", "password=kept\n");
  start();
  EXPECT_FALSE(userExists("vln-77"));
  EXPECT_TRUE(userExists("operator"));
}

TEST_F(SoftEtherTest, TheAdminPasswordCanComeFromTheSetting) {
  ASSERT_TRUE(community_->setSetting("softether.admin_password", kAdmin));
  stop();
  fs::remove_all(state_ / "hubs" / "aoe1-vn3");
  softether_->adminPassword.clear();
  start();
  EXPECT_TRUE(fs::is_directory(state_ / "hubs" / "aoe1-vn3"));
}

TEST_F(SoftEtherTest, AVpnServerThatFailsLeavesNoPresence) {
  auto& p = login("player1");
  struct Case {
    const char* how;
    std::function<void()> arm, disarm;
  } cases[] = {
      {"unreachable", [&] { write(state_ / "down", ""); }, [&] { fs::remove(state_ / "down"); }},
      {"password refused", [&] { write(state_ / "fail-UserPasswordSet", "9"); },
       [&] { fs::remove(state_ / "fail-UserPasswordSet"); }},
      {"no such hub", [&] { fs::rename(state_ / "hubs" / "aoe1-vn3", state_ / "gone"); },
       [&] { fs::rename(state_ / "gone", state_ / "hubs" / "aoe1-vn3"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    c.arm();
    auto r = p.api.Join(ctx(), kChannel, {});
    EXPECT_EQ(errCode(r), "503 vpn_unavailable");
    auto boot = p.api.Bootstrap(ctx());
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->Channels[2].Online, 0);
    c.disarm();
  }
  // And the next join works.
  EXPECT_EQ(join(p, kChannel).VPN.Provider, "softether");
}

TEST_F(SoftEtherTest, AWrongAdminPasswordFailsTheStartAndSaysSo) {
  stop();
  softether_->adminPassword = "not-the-one";
  auto c = Community::open(Options{.dataDir = dir_.path() / "data",
                                   .publicURL = "",
                                   .onSeed = nullptr,
                                   .now = nullptr,
                                   .overlay = std::nullopt,
                                   .softether = softether_});
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().text().find("refused the administrator password"), std::string::npos) << c.error().text();
  EXPECT_EQ(c.error().text().find("not-the-one"), std::string::npos) << c.error().text();
}

TEST_F(SoftEtherTest, WithoutTheVpnServerTheChannelIsNoop) {
  stop();
  softether_.reset();
  start();
  auto& p = login("player1");
  auto r = join(p, kChannel);
  EXPECT_EQ(r.VPN.Provider, "noop");
  EXPECT_TRUE(r.VPN.Password.empty());
}

TEST(VpncmdOutput, ResultsAndMasks) {
  const std::string out =
      "Connection has been established with VPN Server \"localhost\" (port 5555).\n\n"
      "VPN Server>Hub aoe1-vn3\nHub command - Select Virtual Hub to Manage\nThe command completed successfully.\n\n"
      "VPN Server/aoe1-vn3>UserCreate vln-1 /GROUP:none\nUserCreate command - Create User \n"
      "Error occurred. (Error code: 66)\nThe user with the specified name already exists on the Virtual Hub.\n"
      "VPN Server/aoe1-vn3>UserPasswordSet vln-1 /PASSWORD:s3cret\nUserPasswordSet command\n"
      "The command completed successfully.\n\n";
  EXPECT_EQ(vpncmdResults(out),
            (std::vector<std::pair<std::string, int>>{{"Hub", 0}, {"UserCreate", 66}, {"UserPasswordSet", 0}}));
  EXPECT_EQ(vpncmdResults("vpncmd command\nError occurred. (Error code: 1)\n"), (std::vector<std::pair<std::string, int>>{}));

  struct Case {
    std::string in, want;
  } cases[] = {
      {"UserPasswordSet u /PASSWORD:abc /X:1", "UserPasswordSet u /PASSWORD:*** /X:1"},
      {"HubCreate h /password:abc\nnext", "HubCreate h /password:***\nnext"},
      {"/PASSWORD:", "/PASSWORD:***"},
      {"no secret here", "no secret here"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskPasswords(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vln::devserver::testing
