// Real overlay credentials: the dev server's CA made with nebula-cert, the
// client's key signed for its channel address and group, and one running
// lighthouse per channel.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/exec.h"
#include "base/files.h"
#include "base/timefmt.h"
#include "fixture.h"

namespace vln::devserver::testing {
namespace {

// A UDP port on loopback that is free together with the next one (the two
// channels' lighthouses).
int freeUdpPortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int a = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(a, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      ::close(a);
      continue;
    }
    int port = ntohs(sa.sin_port);
    int b = ::socket(AF_INET, SOCK_DGRAM, 0);
    sa.sin_port = htons(static_cast<uint16_t>(port + 1));
    bool ok = port < 65000 && ::bind(b, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(a);
    ::close(b);
    if (ok) return port;
  }
  return 0;
}

bool udpPortTaken(int port) {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  bool taken = ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno == EADDRINUSE;
  ::close(s);
  return taken;
}

std::string hex(const std::array<uint8_t, 32>& k) {
  return hexEncode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

// What nebula-cert itself reads out of a certificate.
Json certDetails(const std::filesystem::path& dir, const std::string& pem) {
  auto path = dir / "probe.crt";
  EXPECT_TRUE(files::writeAtomic(path, pem));
  auto r = winexec::Run(background(), 30s, "nebula-cert", {"print", "-json", "-path", path.string()});
  EXPECT_TRUE(r.err) << r.output;
  auto j = parseJson(r.output);
  EXPECT_TRUE(j) << r.output;
  return j ? (*j)["details"] : Json();
}

class OverlayTest : public DevServerTest {
 protected:
  void SetUp() override {
    port_ = freeUdpPortPair();
    ASSERT_NE(port_, 0);
    overlay_ = OverlayOptions{.host = "127.0.0.1", .listenHost = "127.0.0.1", .firstPort = port_};
    start();
  }

  std::filesystem::path nebulaDir() { return dir_.path() / "data" / "nebula"; }

  int port_ = 0;
};

TEST_F(OverlayTest, JoinSignsTheClientKeyForItsAddressAndGroup) {
  auto& p1 = login("player1");
  auto [r, key] = joinWithNewKey(p1, 1);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->VPN.Provider, "nebula");
  EXPECT_EQ(r->VPN.IP, "10.77.1.10");
  EXPECT_EQ(r->VPN.Netmask, "255.255.255.0");
  ASSERT_TRUE(r->VPN.Nebula);
  const auto& neb = *r->VPN.Nebula;
  EXPECT_EQ(neb.CA, files::readFile(nebulaDir() / "ca.crt").value_or("?"));
  EXPECT_EQ(neb.Lighthouse, "10.77.1.1");
  EXPECT_EQ(neb.Endpoints, std::vector<std::string>{"127.0.0.1:" + std::to_string(port_)});
  EXPECT_EQ(neb.Group, r->Channel.Code);
  EXPECT_EQ(neb.Group, "aoe1-vn1");

  auto d = certDetails(dir_.path(), neb.Cert);
  EXPECT_EQ(d["ips"], Json::array({"10.77.1.10/24"}));
  EXPECT_EQ(d["groups"], Json::array({"aoe1-vn1"}));
  EXPECT_EQ(d["publicKey"], hex(key.publicKey));
  EXPECT_EQ(d["isCa"], false);
  auto before = parseRFC3339(d["notBefore"].get<std::string>());
  auto after = parseRFC3339(d["notAfter"].get<std::string>());
  ASSERT_TRUE(before && after);
  // Valid exactly as long as the credential.
  EXPECT_EQ(after->unix() - before->unix(), 2 * 3600);
  EXPECT_NEAR(static_cast<double>(r->VPN.ExpiresAt.unix()), static_cast<double>(after->unix()), 5);

  // Signed by the CA the answer carries.
  ASSERT_TRUE(files::writeAtomic(dir_.path() / "client.crt", neb.Cert));
  auto v = winexec::Run(background(), 30s, "nebula-cert",
                        {"verify", "-ca", (nebulaDir() / "ca.crt").string(), "-crt", (dir_.path() / "client.crt").string()});
  EXPECT_TRUE(v.err) << v.output;

  // A second player gets the next address; the other channel its own
  // subnet, lighthouse and port.
  auto& p2 = login("player2");
  auto [r2, key2] = joinWithNewKey(p2, 2);
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_EQ(r2->VPN.IP, "10.77.2.10");
  ASSERT_TRUE(r2->VPN.Nebula);
  EXPECT_EQ(r2->VPN.Nebula->Lighthouse, "10.77.2.1");
  EXPECT_EQ(r2->VPN.Nebula->Endpoints, std::vector<std::string>{"127.0.0.1:" + std::to_string(port_ + 1)});
  EXPECT_EQ(certDetails(dir_.path(), r2->VPN.Nebula->Cert)["groups"], Json::array({"aoe1-vn2"}));

  // A renewal keeps the address and certifies the key sent now.
  auto [again, key3] = joinWithNewKey(p1, 1);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->VPN.IP, "10.77.1.10");
  auto d3 = certDetails(dir_.path(), again->VPN.Nebula->Cert);
  EXPECT_EQ(d3["ips"], Json::array({"10.77.1.10/24"}));
  EXPECT_EQ(d3["publicKey"], hex(key3.publicKey));
}

TEST_F(OverlayTest, ANameThatLooksLikeAnOptionIsOnlyAName) {
  ASSERT_TRUE(community_->addUser("-ip", false, "mật-khẩu-dài-1"));
  auto& p = login("-ip", "mật-khẩu-dài-1");
  auto [r, key] = joinWithNewKey(p, 1);
  ASSERT_TRUE(r) << r.error().text();
  auto d = certDetails(dir_.path(), r->VPN.Nebula->Cert);
  EXPECT_EQ(d["name"], "-ip");
  EXPECT_EQ(d["ips"], Json::array({"10.77.1.10/24"}));
}

TEST_F(OverlayTest, KeysThatCannotBeSignedAreRefusedAndLeaveNoPresence) {
  auto& p1 = login("player1");
  std::string short31 = base64Encode(std::string(31, 'k'));
  std::string long33 = base64Encode(std::string(33, 'k'));
  struct Case {
    std::string key;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{"", "thiếu khóa công khai của mạng ảo"},
                                         {"không-phải-base64!", "khóa công khai của mạng ảo không hợp lệ"},
                                         {short31, "khóa công khai của mạng ảo không hợp lệ"},
                                         {long33, "khóa công khai của mạng ảo không hợp lệ"}}) {
    auto r = p1.api.Join(ctx(), 1, {.NebulaPublicKey = c.key});
    EXPECT_EQ(errCode(r), "400 bad_request") << c.key;
    if (!r) {
      auto* e = apiError(r.error());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->Response.Message, c.message) << c.key;
    }
  }
  // None of the refused joins took an address or counted as online.
  auto& p2 = login("player2");
  auto [r, key] = joinWithNewKey(p2, 1);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->VPN.IP, "10.77.1.10");
  EXPECT_EQ(r->Channel.Online, 1);
}

TEST_F(OverlayTest, LighthousesRunPerChannelEndWithTheServerAndTheCAOutlivesRestarts) {
  auto pids = community_->overlay()->lighthousePids();
  ASSERT_EQ(pids.size(), 2u);
  for (const auto& [id, pid] : pids) EXPECT_EQ(::kill(pid, 0), 0) << "channel " << id;
  EXPECT_TRUE(udpPortTaken(port_));
  EXPECT_TRUE(udpPortTaken(port_ + 1));
  auto log = files::readFile(nebulaDir() / "lighthouse-1.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("Nebula interface is active"), std::string::npos) << *log;
  EXPECT_NE(log->find("network=10.77.1.1/24"), std::string::npos) << *log;

  // The CA's key stays private; nothing of the scratch work is left.
  auto keyPerms = std::filesystem::status(nebulaDir() / "ca.key").permissions();
  EXPECT_EQ(keyPerms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(nebulaDir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  for (const auto& e : std::filesystem::directory_iterator(nebulaDir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("tmp-")) << e.path();
  }

  auto ca = files::readFile(nebulaDir() / "ca.crt");
  ASSERT_TRUE(ca);
  stop();
  for (const auto& [id, pid] : pids) EXPECT_EQ(::kill(pid, 0), -1) << "channel " << id << " still runs";
  EXPECT_FALSE(udpPortTaken(port_));

  start();
  EXPECT_EQ(files::readFile(nebulaDir() / "ca.crt").value_or(""), *ca);
  EXPECT_EQ(community_->overlay()->lighthousePids().size(), 2u);
  EXPECT_TRUE(udpPortTaken(port_));
}

TEST_F(OverlayTest, ALighthouseThatCannotStartFailsTheServerStart) {
  stop();
  // The first channel's port is held by someone else.
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  auto c = Community::open(Options{.dataDir = dir_.path() / "data",
                                   .publicURL = "http://dev.example",
                                   .onSeed = nullptr,
                                   .now = nullptr,
                                   .overlay = overlay_});
  ::close(s);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().text().find("lighthouse of aoe1-vn1 exited"), std::string::npos) << c.error().text();
}

TEST_F(OverlayTest, AMissingEngineFailsTheServerStartWithItsName) {
  stop();
  auto opts = *overlay_;
  opts.nebula = "vln-no-such-nebula";
  auto c = Community::open(Options{.dataDir = dir_.path() / "data",
                                   .publicURL = "http://dev.example",
                                   .onSeed = nullptr,
                                   .now = nullptr,
                                   .overlay = opts});
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().text().find("vln-no-such-nebula not found on PATH"), std::string::npos) << c.error().text();
}

// Overlay credentials without lighthouses, and a hold on the next
// certificate signing.
class SigningTest : public DevServerTest {
 protected:
  void SetUp() override {
    overlay_ = OverlayOptions{.lighthouses = false};
    onSlowStep_ = [this](std::string_view step) { gate_(step); };
    start();
  }
  void TearDown() override {
    gate_.release();
    DevServerTest::TearDown();
  }
  StepGate gate_{"sign"};
};

TEST_F(SigningTest, WhileACertificateIsSignedOtherRequestsGoOnAndItsAddressIsHeld) {
  auto& p1 = login("player1");
  auto& p2 = login("player2");
  auto& admin = login("admin");
  gate_.arm();
  std::optional<Result<protocol::JoinChannelResponse>> first;
  HeldRequest held(gate_, [&] { first = joinWithNewKey(p1, 1).first; });
  ASSERT_TRUE(gate_.waitEntered());

  // player1's certificate is being signed now.
  auto boot = p2.api.Bootstrap(ctx());
  EXPECT_TRUE(boot) << boot.error().text();
  connect(admin);
  auto [second, key2] = joinWithNewKey(p2, 1);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->VPN.IP, "10.77.1.11") << "the first free address is held for player1";
  EXPECT_EQ(second->Channel.Online, 1);
  EXPECT_EQ(errCode(joinWithNewKey(p1, 1).first), "409 join_in_progress");

  held.finish();
  ASSERT_TRUE(first && *first) << (first && !*first ? first->error().text() : "no answer");
  EXPECT_EQ((*first)->VPN.IP, "10.77.1.10");
  EXPECT_EQ((*first)->Channel.Online, 2);
  EXPECT_EQ(certDetails(dir_.path(), (*first)->VPN.Nebula->Cert)["ips"], Json::array({"10.77.1.10/24"}));
}

TEST_F(SigningTest, ASessionThatEndsWhileItsCertificateIsSignedGetsNoPresence) {
  auto& p1 = login("player1");
  gate_.arm();
  std::optional<Result<protocol::JoinChannelResponse>> join;
  HeldRequest held(gate_, [&] { join = joinWithNewKey(p1, 1).first; });
  ASSERT_TRUE(gate_.waitEntered());
  ASSERT_TRUE(p1.api.Logout(ctx()));
  held.finish();
  ASSERT_TRUE(join);
  EXPECT_EQ(errCode(*join), "401 unauthorized");

  // Neither the address nor a place in the channel stayed behind.
  auto& p2 = login("player2");
  auto [r, key] = joinWithNewKey(p2, 1);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->VPN.IP, "10.77.1.10");
  EXPECT_EQ(r->Channel.Online, 1);
}

TEST_F(SigningTest, ARoomsHostAddressIsTheHostsChannelAddressWhateverTheClientClaims) {
  auto& host = login("player1");
  auto& guest = login("player2");
  auto [hj, hk] = joinWithNewKey(host, 1);
  ASSERT_TRUE(hj) << hj.error().text();
  auto [gj, gk] = joinWithNewKey(guest, 1);
  ASSERT_TRUE(gj) << gj.error().text();
  const std::string hostIP = hj->VPN.IP;
  ASSERT_NE(hostIP, gj->VPN.IP);
  connect(host);

  for (const char* claimed : {"203.0.113.9", "10.77.1.11", ""}) {
    auto launch = host.api.CreateRoom(ctx(), {.Name = "Phòng", .MaxPlayers = 4, .HostIP = claimed});
    ASSERT_TRUE(launch) << launch.error().text();
    EXPECT_EQ(launch->HostIP, hostIP) << claimed;
    EXPECT_EQ(launch->Room.HostIP, hostIP) << claimed;
    auto listed = guest.api.Rooms(ctx(), 1);
    ASSERT_TRUE(listed && listed->Rooms.size() == 1);
    EXPECT_EQ(listed->Rooms[0].HostIP, hostIP) << claimed;
    auto joined = guest.api.JoinRoom(ctx(), launch->Room.ID, {});
    ASSERT_TRUE(joined) << joined.error().text();
    EXPECT_EQ(joined->HostIP, hostIP) << claimed;
    // Every member is listed with the address its tunnels reach it at.
    ASSERT_EQ(joined->Room.Members.size(), 2u);
    EXPECT_EQ(joined->Room.Members[0].IP, hostIP);
    EXPECT_EQ(joined->Room.Members[1].IP, gj->VPN.IP);
    auto update = host.inbox.next<protocol::RoomsUpdate>(
        "rooms", [](const protocol::RoomsUpdate& u) { return u.Rooms.size() == 1 && u.Rooms[0].Members.size() == 2; });
    ASSERT_TRUE(update) << claimed;
    EXPECT_EQ(update->Rooms[0].HostIP, hostIP);
    EXPECT_EQ(update->Rooms[0].Members[0].IP, hostIP);
    EXPECT_EQ(update->Rooms[0].Members[1].IP, gj->VPN.IP);
    ASSERT_TRUE(host.api.LeaveRoom(ctx()));
  }
}

TEST(OverlayNoop, WithoutAnOverlayChannelsGiveNoopCredentials) {
  vln::testing::TempDir dir;
  auto c = Community::open(Options{.dataDir = dir.path(), .publicURL = "", .onSeed = nullptr, .now = nullptr, .overlay = std::nullopt});
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ((*c)->overlay(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nebula"));
}

}  // namespace
}  // namespace vln::devserver::testing
