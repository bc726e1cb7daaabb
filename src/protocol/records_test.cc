#include "protocol/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vln::protocol {
namespace {

Time at(const char* text) { return parseRFC3339(text).value(); }

// ---- Fixtures: every field set ---------------------------------------------

User fullUser() { return {.ID = 7, .Username = "lan", .DisplayName = "Lân", .Role = "admin", .CreatedAt = at("2025-03-01T08:00:00Z")}; }

Channel fullChannel() {
  return {.ID = 1, .Code = "hn", .Name = "Hà Nội", .Game = "aoe1", .MaxPlayers = 8, .Online = 42, .Enabled = true, .MinGameManifest = 3};
}

UpdateInfo fullUpdate() {
  return {.LatestVersion = "0.2.0",
          .MinVersion = "0.1.0",
          .Mandatory = true,
          .Available = true,
          .Policy = "silent",
          .URL = "https://s/vln.exe",
          .SHA256 = "ab12",
          .Size = 1048576,
          .Notes = "Sửa lỗi"};
}

ManifestFile fullFile() { return {.Path = "data/x.dll", .SHA256 = "cd34", .Size = 10, .URL = "https://s/x", .Action = "delete"}; }

GameManifest fullManifest() {
  return {.Game = "aoe1", .Version = 5, .Files = {fullFile()}, .LaunchExe = "Empiresx.exe", .LaunchArgs = {"-nostartup", "-nosound"}};
}

NebulaConfig fullNebula() {
  return {.CA = "ca-pem\n", .Cert = "cert-pem\n", .Lighthouse = "10.77.0.1", .Endpoints = {"lh.example:4242", "1.2.3.4:4242"}, .Group = "ch-1"};
}

VPNCredential fullVPN() {
  return {.Provider = "nebula",
          .Server = "vpn.example",
          .Port = 443,
          .Hub = "HUB",
          .Username = "u1",
          .Password = "pw",
          .ExpiresAt = at("2026-12-15T12:00:00Z"),
          .IP = "10.77.0.5",
          .Netmask = "255.255.0.0",
          .Options = {{"mtu", "1300"}},
          .Nebula = fullNebula()};
}

RoomMember fullMember() {
  return {.UserID = 7, .Name = "Lân", .IP = "10.77.0.5", .IsHost = true, .GameHash = "h1", .Rating = 1500, .Net = "good", .PingMS = 35};
}

Room fullRoom() {
  return {.ID = 11,
          .ChannelID = 1,
          .Name = "Phòng 1",
          .Game = "aoe1",
          .HostID = 7,
          .HostName = "Lân",
          .HostIP = "10.77.0.5",
          .MaxPlayers = 8,
          .HasPassword = true,
          .Status = "waiting",
          .Members = {fullMember()},
          .CreatedAt = at("2026-12-15T10:00:00Z"),
          .MatchID = 99};
}

PeerNet fullPeer() { return {.UserID = 8, .PingMS = 40, .Loss = 2, .Relayed = true, .Level = "fair"}; }

ChatMessage fullChat() {
  return {.ID = 5,
          .Scope = "room:11",
          .UserID = 7,
          .Name = "Lân",
          .Role = "admin",
          .Text = "xin chào \"bạn\"",
          .CreatedAt = at("2026-12-15T10:01:02Z")};
}

UIBundle fullBundle() {
  return {.Version = "2026.12.1", .MinApp = "0.1.0", .URL = "https://s/ui.zip", .SHA256 = "ef56", .Size = 2048, .Policy = "now"};
}

UIAd fullAd() {
  return {.ID = 3,
          .Placement = "popup",
          .Kind = "links",
          .Title = "Tài trợ",
          .Body = "Nội dung",
          .Image = "/img/a.png",
          .CTA = "Xem",
          .HasLink = true,
          .Items = {"A", "B"},
          .Weight = 2,
          .StartsAt = at("2026-12-01T00:00:00Z"),
          .EndsAt = at("2027-01-01T00:00:00+07:00"),
          .DailyCap = 1,
          .Channels = {"hn", "sg"}};
}

// ---- Golden texts ----------------------------------------------------------

const std::string kUser = R"({"id":7,"username":"lan","display_name":"Lân","role":"admin","created_at":"2025-03-01T08:00:00Z"})";
const std::string kUser0 = R"({"id":0,"username":"","display_name":"","role":"","created_at":"0001-01-01T00:00:00Z"})";
const std::string kChannel =
    R"({"id":1,"code":"hn","name":"Hà Nội","game":"aoe1","max_players":8,"online":42,"enabled":true,"min_game_manifest":3})";
const std::string kChannel0 =
    R"({"id":0,"code":"","name":"","game":"","max_players":0,"online":0,"enabled":false,"min_game_manifest":0})";
const std::string kUpdate =
    R"({"latest_version":"0.2.0","min_version":"0.1.0","mandatory":true,"available":true,"policy":"silent",)"
    R"("url":"https://s/vln.exe","sha256":"ab12","size":1048576,"notes":"Sửa lỗi"})";
const std::string kUpdate0 = R"({"latest_version":"","min_version":"","mandatory":false,"available":false})";
const std::string kFile = R"({"path":"data/x.dll","sha256":"cd34","size":10,"url":"https://s/x","action":"delete"})";
const std::string kManifest = R"({"game":"aoe1","version":5,"files":[)" + kFile +
                              R"(],"launch_exe":"Empiresx.exe","launch_args":["-nostartup","-nosound"]})";
const std::string kNebula =
    R"({"ca":"ca-pem\n","cert":"cert-pem\n","lighthouse":"10.77.0.1","endpoints":["lh.example:4242","1.2.3.4:4242"],"group":"ch-1"})";
const std::string kVPN =
    R"({"provider":"nebula","server":"vpn.example","port":443,"hub":"HUB","username":"u1","password":"pw",)"
    R"("expires_at":"2026-12-15T12:00:00Z","ip":"10.77.0.5","netmask":"255.255.0.0","options":{"mtu":"1300"},"nebula":)" +
    kNebula + "}";
const std::string kVPN0 =
    R"({"provider":"","server":"","port":0,"hub":"","username":"","password":"","expires_at":"0001-01-01T00:00:00Z",)"
    R"("ip":"","netmask":""})";
const std::string kMember =
    R"({"user_id":7,"name":"Lân","ip":"10.77.0.5","is_host":true,"game_hash":"h1","rating":1500,"net":"good","ping_ms":35})";
const std::string kRoom =
    R"({"id":11,"channel_id":1,"name":"Phòng 1","game":"aoe1","host_id":7,"host_name":"Lân","host_ip":"10.77.0.5",)"
    R"("max_players":8,"has_password":true,"status":"waiting","members":[)" +
    kMember + R"(],"created_at":"2026-12-15T10:00:00Z","match_id":99})";
const std::string kRoom0 =
    R"({"id":0,"channel_id":0,"name":"","game":"","host_id":0,"host_name":"","host_ip":"","max_players":0,)"
    R"("has_password":false,"status":"","members":null,"created_at":"0001-01-01T00:00:00Z"})";
const std::string kPeer = R"({"user_id":8,"ping_ms":40,"loss":2,"relayed":true,"level":"fair"})";
const std::string kChat =
    R"({"id":5,"scope":"room:11","user_id":7,"name":"Lân","role":"admin","text":"xin chào \"bạn\"",)"
    R"("created_at":"2026-12-15T10:01:02Z"})";
const std::string kBundle =
    R"({"version":"2026.12.1","min_app":"0.1.0","url":"https://s/ui.zip","sha256":"ef56","size":2048,"policy":"now"})";
const std::string kAd =
    R"({"id":3,"placement":"popup","kind":"links","title":"Tài trợ","body":"Nội dung","image":"/img/a.png","cta":"Xem",)"
    R"("has_link":true,"items":["A","B"],"weight":2,"starts_at":"2026-12-01T00:00:00Z",)"
    R"("ends_at":"2027-01-01T00:00:00+07:00","daily_cap":1,"channels":["hn","sg"]})";
const std::string kLayout = R"({"tabs":["rooms","chat"],"blocks":{"z":1,"a":null,"m":[1.5,-2,true]}})";

// One row per record type: its text with every field set and with every
// field at its zero value, and whether both read back to the same record.
struct Golden {
  std::string name;
  std::string full, wantFull;
  std::string zero, wantZero;
  bool fullRoundTrips = false;
  bool zeroRoundTrips = false;
};

template <Record T>
Golden golden(std::string name, const T& full, std::string wantFull, std::string wantZero) {
  auto backFull = decode<T>(encode(full));
  auto backZero = decode<T>(encode(T{}));
  return {std::move(name),   encode(full), std::move(wantFull), encode(T{}), std::move(wantZero),
          backFull && *backFull == full, backZero && *backZero == T{}};
}

// Lists without the omit mark are written as null when empty (the server's
// form for a list it never filled) and null reads back as an empty list;
// objects of texts or booleans without the mark are written as {}.
TEST(Records, GoldenTextsAndRoundTrips) {
  const Golden rows[] = {
      golden("WSMessage", WSMessage{.Type = "room_closed", .Data = Json{{"room_id", 11}, {"reason", "x"}}},
             R"({"type":"room_closed","data":{"room_id":11,"reason":"x"}})", R"({"type":""})"),
      golden("ErrorResponse",
             ErrorResponse{.Code = "update_required", .Message = "Cần cập nhật", .Update = fullUpdate(), .RequiredGameManifest = 4},
             R"({"code":"update_required","message":"Cần cập nhật","update":)" + kUpdate + R"(,"required_game_manifest":4})",
             R"({"code":"","message":""})"),
      golden("LoginRequest", LoginRequest{.Username = "lan", .Password = "bí mật"}, R"({"username":"lan","password":"bí mật"})",
             R"({"username":"","password":""})"),
      golden("AuthResponse", AuthResponse{.Token = "tok", .ExpiresAt = at("2026-01-01T00:00:00.25Z"), .User = fullUser()},
             R"({"token":"tok","expires_at":"2026-01-01T00:00:00.25Z","user":)" + kUser + "}",
             R"({"token":"","expires_at":"0001-01-01T00:00:00Z","user":)" + kUser0 + "}"),
      golden("User", fullUser(), kUser, kUser0),
      golden("Bootstrap",
             Bootstrap{.ServerTime = at("2026-12-15T17:54:06.5+07:00"),
                       .User = fullUser(),
                       .Features = {{"rooms", true}, {"chat", false}},
                       .Channels = {fullChannel()},
                       .Update = fullUpdate(),
                       .GameManifest = fullManifest(),
                       .MOTD = "Chào",
                       .Settings = {{"facebook_url", "https://fb"}, {"aoe1.compat_layers", "WINXPSP3"}}},
             R"({"server_time":"2026-12-15T17:54:06.5+07:00","user":)" + kUser +
                 R"(,"features":{"chat":false,"rooms":true},"channels":[)" + kChannel + R"(],"update":)" + kUpdate +
                 R"(,"game_manifest":)" + kManifest +
                 R"(,"motd":"Chào","settings":{"aoe1.compat_layers":"WINXPSP3","facebook_url":"https://fb"}})",
             R"({"server_time":"0001-01-01T00:00:00Z","user":)" + kUser0 + R"(,"features":{},"channels":null,"update":)" +
                 kUpdate0 + "}"),
      golden("Channel", fullChannel(), kChannel, kChannel0),
      golden("UpdateInfo", fullUpdate(), kUpdate, kUpdate0),
      golden("GameManifest", fullManifest(), kManifest, R"({"game":"","version":0,"files":null,"launch_exe":""})"),
      golden("ManifestFile", fullFile(), kFile, R"({"path":"","sha256":"","size":0,"url":""})"),
      golden("JoinChannelRequest", JoinChannelRequest{.NebulaPublicKey = "cHVi"}, R"({"nebula_public_key":"cHVi"})", "{}"),
      golden("JoinChannelResponse", JoinChannelResponse{.Channel = fullChannel(), .VPN = fullVPN()},
             R"({"channel":)" + kChannel + R"(,"vpn":)" + kVPN + "}", R"({"channel":)" + kChannel0 + R"(,"vpn":)" + kVPN0 + "}"),
      golden("VPNCredential", fullVPN(), kVPN, kVPN0),
      golden("NebulaConfig", fullNebula(), kNebula, R"({"ca":"","cert":"","lighthouse":"","endpoints":null,"group":""})"),
      golden("Room", fullRoom(), kRoom, kRoom0),
      golden("RoomMember", fullMember(), kMember, R"({"user_id":0,"name":"","ip":"","is_host":false})"),
      golden("RoomsUpdate", RoomsUpdate{.ChannelID = 1, .Rooms = {fullRoom()}}, R"({"channel_id":1,"rooms":[)" + kRoom + "]}",
             R"({"channel_id":0,"rooms":null})"),
      golden("RoomLaunch",
             RoomLaunch{.Mode = "host", .Room = fullRoom(), .SessionName = "vln-11", .HostIP = "10.77.0.5", .PlayerName = "Lan", .MaxPlayers = 8},
             R"({"mode":"host","room":)" + kRoom + R"(,"session_name":"vln-11","host_ip":"10.77.0.5","player_name":"Lan","max_players":8})",
             R"({"mode":"","room":)" + kRoom0 + R"(,"session_name":"","host_ip":"","player_name":"","max_players":0})"),
      golden("CreateRoomRequest",
             CreateRoomRequest{.Name = "Phòng 1", .MaxPlayers = 8, .Password = "pw", .HostIP = "192.168.1.9", .GameHash = "h1"},
             R"({"name":"Phòng 1","max_players":8,"password":"pw","host_ip":"192.168.1.9","game_hash":"h1"})",
             R"({"name":"","max_players":0})"),
      golden("JoinRoomRequest", JoinRoomRequest{.Password = "pw", .GameHash = "h1"}, R"({"password":"pw","game_hash":"h1"})", "{}"),
      golden("RoomStatusRequest", RoomStatusRequest{.Status = "playing"}, R"({"status":"playing"})", R"({"status":""})"),
      golden("RoomClosed", RoomClosed{.RoomID = 11, .Reason = "Chủ phòng đã rời"}, R"({"room_id":11,"reason":"Chủ phòng đã rời"})",
             R"({"room_id":0,"reason":""})"),
      golden("GameMessage", GameMessage{.RoomID = 11, .Flags = 4294967295u, .Data = "AAEC"},
             R"({"room_id":11,"flags":4294967295,"data":"AAEC"})", R"({"room_id":0,"flags":0,"data":""})"),
      golden("NetReport", NetReport{.Level = "fair", .PingMS = 40, .Loss = 2, .Peers = {fullPeer()}},
             R"({"level":"fair","ping_ms":40,"loss":2,"peers":[)" + kPeer + "]}",
             R"({"level":"","ping_ms":0,"loss":0,"peers":null})"),
      golden("PeerNet", fullPeer(), kPeer, R"({"user_id":0,"ping_ms":0,"loss":0,"level":""})"),
      golden("ChatMessage", fullChat(), kChat,
             R"({"id":0,"scope":"","user_id":0,"name":"","text":"","created_at":"0001-01-01T00:00:00Z"})"),
      golden("ChatHistory", ChatHistory{.Scope = "room:11", .Messages = {fullChat()}},
             R"({"scope":"room:11","messages":[)" + kChat + "]}", R"({"scope":"","messages":null})"),
      golden("ChatDeleted", ChatDeleted{.Scope = "global", .ID = 5}, R"({"scope":"global","id":5})", R"({"scope":"","id":0})"),
      golden("ChatSendRequest", ChatSendRequest{.Text = "hi"}, R"({"text":"hi"})", R"({"text":""})"),
      golden("Notice", Notice{.Level = "warn", .Message = "Mạng yếu"}, R"({"level":"warn","message":"Mạng yếu"})",
             R"({"level":"","message":""})"),
      golden("UIConfig",
             UIConfig{.Version = "v3",
                      .Ads = {fullAd()},
                      .Layout = parseJson(kLayout).value(),
                      .Config = {{"net_poll_sec", "5"}, {"music", "on"}},
                      .Bundle = fullBundle()},
             R"({"version":"v3","ads":[)" + kAd + R"(],"layout":)" + kLayout +
                 R"(,"config":{"music":"on","net_poll_sec":"5"},"bundle":)" + kBundle + "}",
             R"({"version":"","ads":null,"config":{}})"),
      golden("UIBundle", fullBundle(), kBundle, R"({"version":"","min_app":"","url":"","sha256":"","size":0,"policy":""})"),
      golden("UIAd", fullAd(), kAd, R"({"id":0,"placement":"","kind":"","has_link":false,"weight":0})"),
  };
  EXPECT_EQ(std::size(rows), 33u);  // every record type has its row
  for (const auto& r : rows) {
    EXPECT_EQ(r.full, r.wantFull) << r.name;
    EXPECT_EQ(r.zero, r.wantZero) << r.name;
    EXPECT_TRUE(r.fullRoundTrips) << r.name;
    EXPECT_TRUE(r.zeroRoundTrips) << r.name;
  }
}

TEST(Records, DecodeIgnoresUnknownKeysAndReadsNullsAsZero) {
  auto room = decode<Room>(
      R"({"id":3,"extra":{"x":[1,2]},"Name":"upper-case key is another key","name":null,)"
      R"("members":null,"created_at":null,"match_id":null})");
  ASSERT_TRUE(room.has_value()) << room.error().text();
  EXPECT_EQ(*room, Room{.ID = 3});

  auto boot = decode<Bootstrap>(R"({"features":null,"channels":null,"settings":null,"game_manifest":null,"user":null})");
  ASSERT_TRUE(boot.has_value()) << boot.error().text();
  EXPECT_EQ(*boot, Bootstrap{});

  // A null element keeps its place as a zero record.
  auto rooms = decode<RoomsUpdate>(R"({"channel_id":2,"rooms":[null,{"id":4}]})");
  ASSERT_TRUE(rooms.has_value()) << rooms.error().text();
  EXPECT_EQ(*rooms, (RoomsUpdate{.ChannelID = 2, .Rooms = {Room{}, Room{.ID = 4}}}));

  // fromJson starts from zero: a record read again does not keep old fields.
  Room reused = fullRoom();
  ASSERT_TRUE(fromJson(Json(nullptr), reused).has_value());
  EXPECT_EQ(reused, Room{});
  reused = fullRoom();
  ASSERT_TRUE(fromJson(parseJson(R"({"name":"B"})").value(), reused).has_value());
  EXPECT_EQ(reused, Room{.Name = "B"});
}

TEST(Records, WrongTypeReturnsFirstErrorAndKeepsTheRest) {
  Channel ch;
  Status st = fromJson(parseJson(R"({"id":4,"name":"A","max_players":"8","online":3,"enabled":"yes","code":"c"})").value(), ch);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), R"(json: cannot decode "max_players" of Channel: want 64-bit integer, got string)");
  EXPECT_EQ(ch, (Channel{.ID = 4, .Code = "c", .Name = "A", .Online = 3}));

  // Inside lists: the wrong element becomes a zero value in its place, a
  // nested record keeps what it read, and decoding goes on after the list.
  // Of several errors the one met first in the text is reported, here
  // "channels" although the record lists "features" before it.
  Bootstrap b;
  st = fromJson(parseJson(R"({"channels":[{"id":1},"x",{"id":"2","name":"B"}],"motd":"hi",)"
                          R"("features":{"chat":true,"rooms":1},"settings":{"k":"v"}})")
                    .value(),
                b);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), R"(json: cannot decode "channels" of Bootstrap: want object, got string)");
  EXPECT_EQ(b.Channels, (std::vector<Channel>{Channel{.ID = 1}, Channel{}, Channel{.Name = "B"}}));
  EXPECT_EQ(b.MOTD, "hi");
  EXPECT_EQ(b.Features, (std::map<std::string, bool>{{"chat", true}, {"rooms", false}}));
  EXPECT_EQ(b.Settings, (std::map<std::string, std::string>{{"k", "v"}}));

  // decode reports the same error and gives no record.
  auto d = decode<Channel>(R"({"id":4,"max_players":"8"})");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text(), R"(json: cannot decode "max_players" of Channel: want 64-bit integer, got string)");
}

TEST(Records, WrongTypesAndAbsurdValuesAreErrors) {
  using Decoder = std::function<Status(std::string_view)>;
  auto as = []<Record T>(std::type_identity<T>) -> Decoder {
    return [](std::string_view text) -> Status {
      auto r = decode<T>(text);
      if (!r) return fail(r.error());
      return {};
    };
  };
  const Decoder channel = as(std::type_identity<Channel>{});
  const Decoder gameMsg = as(std::type_identity<GameMessage>{});
  const Decoder user = as(std::type_identity<User>{});
  struct Case {
    Decoder decode;
    const char* text;
    const char* want;  // exact error text; "" when only the prefix below is known
  };
  const Case cases[] = {
      {channel, R"({"max_players":"8"})", R"(json: cannot decode "max_players" of Channel: want 64-bit integer, got string)"},
      {channel, R"({"max_players":1.5})", R"(json: cannot decode "max_players" of Channel: want 64-bit integer, got number 1.5)"},
      {channel, R"({"id":1e30})", R"(json: cannot decode "id" of Channel: want 64-bit integer, got number 1e+30)"},
      {channel, R"({"id":1e2})", R"(json: cannot decode "id" of Channel: want 64-bit integer, got number 100.0)"},
      {channel, R"({"id":18446744073709551616})",
       R"(json: cannot decode "id" of Channel: want 64-bit integer, got number 1.8446744073709552e+19)"},
      {channel, R"({"id":9223372036854775808})",
       R"(json: cannot decode "id" of Channel: want 64-bit integer, got number 9223372036854775808)"},
      {channel, R"({"enabled":1})", R"(json: cannot decode "enabled" of Channel: want boolean, got number 1)"},
      {channel, R"({"name":["a"]})", R"(json: cannot decode "name" of Channel: want string, got array)"},
      {gameMsg, R"({"flags":-1})", R"(json: cannot decode "flags" of GameMessage: want unsigned 32-bit integer, got number -1)"},
      {gameMsg, R"({"flags":4294967296})",
       R"(json: cannot decode "flags" of GameMessage: want unsigned 32-bit integer, got number 4294967296)"},
      {user, R"({"created_at":"yesterday"})", R"(json: cannot decode "created_at" of User: invalid RFC 3339 time "yesterday")"},
      {user, R"({"created_at":12345})", R"(json: cannot decode "created_at" of User: want RFC 3339 time text, got number 12345)"},
      {as(std::type_identity<AuthResponse>{}), R"({"user":[]})", R"(json: cannot decode "user" of AuthResponse: want object, got array)"},
      {as(std::type_identity<ErrorResponse>{}), R"({"update":"x"})", R"(json: cannot decode "update" of ErrorResponse: want object, got string)"},
      {as(std::type_identity<Bootstrap>{}), R"({"features":{"chat":"yes"}})", R"(json: cannot decode "features" of Bootstrap: want boolean, got string)"},
      {as(std::type_identity<NebulaConfig>{}), R"({"endpoints":["a",1]})", R"(json: cannot decode "endpoints" of NebulaConfig: want string, got number 1)"},
      {as(std::type_identity<NebulaConfig>{}), R"({"endpoints":"a"})", R"(json: cannot decode "endpoints" of NebulaConfig: want array, got string)"},
      {as(std::type_identity<VPNCredential>{}), R"({"options":{"mtu":1300}})", R"(json: cannot decode "options" of VPNCredential: want string, got number 1300)"},
      {as(std::type_identity<RoomsUpdate>{}), R"({"rooms":[{"members":[{"ping_ms":"x"}]}]})",
       R"(json: cannot decode "ping_ms" of RoomMember: want 64-bit integer, got string)"},
      {channel, "[]", "json: cannot decode Channel: want object, got array"},
      {channel, R"("x")", "json: cannot decode Channel: want object, got string"},
      {channel, "42", "json: cannot decode Channel: want object, got number 42"},
      {channel, "true", "json: cannot decode Channel: want object, got boolean"},
      {channel, R"({"id":)", ""},
      {channel, "", ""},
      {channel, R"({"id":1} {"id":2})", ""},
  };
  for (const auto& c : cases) {
    Status st = c.decode(c.text);
    ASSERT_FALSE(st.has_value()) << c.text;
    if (*c.want != '\0') {
      EXPECT_EQ(st.error().text(), c.want) << c.text;
    } else {
      EXPECT_EQ(st.error().text().rfind("invalid JSON: ", 0), 0u) << c.text << ": " << st.error().text();
    }
  }
}

TEST(Records, IntegerBoundsThatFitAreRead) {
  struct Case {
    const char* text;
    int64_t id;
  };
  for (const Case& c : {Case{R"({"id":9223372036854775807})", INT64_MAX}, Case{R"({"id":-9223372036854775808})", INT64_MIN},
                        Case{R"({"id":-0})", 0}, Case{R"({"id":-1})", -1}}) {
    auto ch = decode<Channel>(c.text);
    ASSERT_TRUE(ch.has_value()) << c.text << ": " << ch.error().text();
    EXPECT_EQ(ch->ID, c.id) << c.text;
  }
  for (uint32_t flags : {0u, 1u, 4294967295u}) {
    auto m = decode<GameMessage>(R"({"flags":)" + std::to_string(flags) + "}");
    ASSERT_TRUE(m.has_value()) << flags;
    EXPECT_EQ(m->Flags, flags);
  }
}

TEST(WSMessage, NewWSWritesDataOnlyWhenGiven) {
  EXPECT_EQ(encode(NewWS("ping")), R"({"type":"ping"})");
  EXPECT_EQ(encode(NewWS("room_status", RoomStatusRequest{.Status = "playing"})),
            R"({"type":"room_status","data":{"status":"playing"}})");
  EXPECT_EQ(encode(NewWS("count", Json(5))), R"({"type":"count","data":5})");
  EXPECT_EQ(encode(NewWS("empty", Json(nullptr))), R"({"type":"empty","data":null})");

  // A payload read from the wire is carried as it came, an explicit null
  // included, and its absence stays an absence.
  auto pong = decode<WSMessage>(R"({"type":"pong"})");
  ASSERT_TRUE(pong.has_value());
  EXPECT_FALSE(pong->Data.has_value());
  auto withNull = decode<WSMessage>(R"({"type":"x","data":null})");
  ASSERT_TRUE(withNull.has_value());
  ASSERT_TRUE(withNull->Data.has_value());
  EXPECT_TRUE(withNull->Data->is_null());
  EXPECT_EQ(encode(*withNull), R"({"type":"x","data":null})");

  // The payload decodes as the record it carries.
  auto msg = decode<WSMessage>(R"({"data":{"room_id":9,"reason":"hết giờ"},"type":"room_closed"})");
  ASSERT_TRUE(msg.has_value());
  RoomClosed rc;
  ASSERT_TRUE(fromJson(*msg->Data, rc).has_value());
  EXPECT_EQ(rc, (RoomClosed{.RoomID = 9, .Reason = "hết giờ"}));
}

TEST(RoomLaunch, OnlyHostModeHosts) {
  struct Case {
    const char* mode;
    bool host;
  };
  for (const Case& c : {Case{"host", true}, Case{"", false}, Case{"join", false}, Case{"HOST", false}, Case{"host ", false}}) {
    auto l = decode<RoomLaunch>(std::string(R"({"mode":")") + c.mode + R"("})");
    ASSERT_TRUE(l.has_value()) << c.mode;
    EXPECT_EQ(l->isHost(), c.host) << '"' << c.mode << '"';
  }
  auto noMode = decode<RoomLaunch>("{}");
  ASSERT_TRUE(noMode.has_value());
  EXPECT_FALSE(noMode->isHost());
}

TEST(VPNCredential, PageCopyCarriesNoPassword) {
  const JoinChannelResponse resp{.Channel = fullChannel(), .VPN = fullVPN()};
  const JoinChannelResponse page = resp.withoutPassword();
  EXPECT_EQ(page.VPN.Password, "");
  EXPECT_EQ(resp.VPN.Password, "pw");  // the connecting code still has it
  JoinChannelResponse expected = resp;
  expected.VPN.Password.clear();
  EXPECT_EQ(page, expected);
  EXPECT_EQ(encode(page), R"({"channel":)" + kChannel + R"(,"vpn":)" + [] {
              std::string v = kVPN;
              v.replace(v.find(R"("password":"pw")"), 15, R"("password":"")");
              return v;
            }() + "}");
  EXPECT_EQ(resp.VPN.withoutPassword(), expected.VPN);
}

TEST(UIConfig, RawLayoutKeepsValueAndKeyOrder) {
  const std::string text = R"({"version":"v1","ads":null,"layout":{"z":{"y":[3,{"b":1,"a":2}],"x":"é"},"a":1.25,"m":null},)"
                           R"("config":{"music":"off"}})";
  auto cfg = decode<UIConfig>(text);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  ASSERT_TRUE(cfg->Layout.has_value());
  EXPECT_EQ(dumpJson(*cfg->Layout), R"({"z":{"y":[3,{"b":1,"a":2}],"x":"é"},"a":1.25,"m":null})");
  EXPECT_EQ(encode(*cfg), text);

  // A payload nested beyond 1000 levels is refused; the other fields stay.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto deepest = decode<WSMessage>(R"({"type":"x","data":)" + nested(1000) + "}");
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(encode(*deepest), R"({"type":"x","data":)" + nested(1000) + "}");
  WSMessage tooDeep;
  Status st = fromJson(parseJson(R"({"data":)" + nested(1001) + R"(,"type":"x"})").value(), tooDeep);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), R"(json: cannot decode "data" of WSMessage: nested deeper than 1000 levels)");
  EXPECT_EQ(tooDeep, NewWS("x"));

  // A layout that is not an object is carried too; only its absence omits it.
  auto arr = decode<UIConfig>(R"({"layout":[1,"two"]})");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(encode(*arr), R"({"version":"","ads":null,"layout":[1,"two"],"config":{}})");
}

}  // namespace
}  // namespace vln::protocol
