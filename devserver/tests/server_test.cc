// The server driven the way the client drives it: the project's own REST
// and realtime clients against a server on a free loopback port with a
// fresh data folder.
#include "fixture.h"

namespace vln::devserver {
namespace {

using namespace vln::devserver::testing;
using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// ---------------------------------------------------------------------------

TEST_F(DevServerTest, FirstStartSeedsAccountsWithRandomPasswords) {
  ASSERT_EQ(seeds_.size(), 3u);
  EXPECT_EQ(seeds_["admin"].role, "admin");
  EXPECT_EQ(seeds_["player1"].role, "player");
  EXPECT_EQ(seeds_["player2"].role, "player");
  EXPECT_NE(seeds_["player1"].password, seeds_["player2"].password);
  EXPECT_EQ(seeds_["admin"].password.size(), 16u);
}

TEST_F(DevServerTest, LoginBootstrapAndLogout) {
  Player& p = login("player1");
  EXPECT_EQ(p.token.size(), 64u);
  EXPECT_EQ(p.user.Username, "player1");
  EXPECT_EQ(p.user.Role, "player");
  EXPECT_GT(p.user.ID, 0);

  auto b = p.api.Bootstrap(ctx());
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->User, p.user);
  for (const char* f : {"chat", "friends", "ranking", "rooms"}) EXPECT_TRUE(b->Features[f]) << f;
  ASSERT_EQ(b->Channels.size(), 3u);
  EXPECT_EQ(b->Channels[0].Game, "aoe1");
  EXPECT_TRUE(b->Channels[0].Enabled);
  EXPECT_EQ(b->Channels[0].Online, 0);
  EXPECT_FALSE(b->Update.Available);
  EXPECT_FALSE(b->Update.Mandatory);
  ASSERT_TRUE(b->GameManifest);
  EXPECT_EQ(b->GameManifest->Game, "aoe1");
  auto skew = b->ServerTime.toSystem() - std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(skew), 1min);

  ASSERT_TRUE(p.api.Logout(ctx()));
  EXPECT_EQ(errCode(p.api.Bootstrap(ctx())), "401 unauthorized");
}

TEST_F(DevServerTest, RefusalsCarryCodesAndVietnameseMessages) {
  auto p = client();
  auto wrong = p->api.Login(ctx(), {.Username = "player1", .Password = "not the password"});
  EXPECT_EQ(errCode(wrong), "401 unauthorized");
  auto nobody = p->api.Login(ctx(), {.Username = "nobody", .Password = "whatever1"});
  EXPECT_EQ(errCode(nobody), "401 unauthorized");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error().text(), "sai tên đăng nhập hoặc mật khẩu");

  auto noToken = p->api.Bootstrap(ctx());
  EXPECT_EQ(errCode(noToken), "401 unauthorized");
  p->token = std::string(64, 'a');
  EXPECT_EQ(errCode(p->api.Bootstrap(ctx())), "401 unauthorized");

  Player& me = login("player1");
  auto unknown = me.api.Raw(ctx(), "GET", "/no/such/route", std::nullopt);
  EXPECT_EQ(errCode(unknown), "404 not_found");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "không tìm thấy");
  EXPECT_EQ(errCode(me.api.Raw(ctx(), "PUT", "/bootstrap", std::nullopt)), "405 method_not_allowed");
}

TEST_F(DevServerTest, MalformedAndOversizedBodiesAre400And413) {
  Player& p = login("player1");
  struct Case {
    const char* body;
    const char* code;
  };
  for (const Case& c : {Case{"{not json", "bad_json"}, Case{"", "bad_json"}, Case{"[1,2]", "bad_request"},
                        Case{R"({"username":5,"password":"x"})", "bad_request"}}) {
    auto [status, body] = rawHTTP("POST", "/api/v1/auth/login", c.body);
    EXPECT_EQ(status, 400) << c.body;
    auto e = protocol::decode<protocol::ErrorResponse>(body);
    ASSERT_TRUE(e) << body;
    EXPECT_EQ(e->Code, c.code) << c.body;
    EXPECT_FALSE(e->Message.empty());
  }
  auto [status, body] = rawHTTP("POST", "/api/v1/rooms", R"({"name":["x"],"max_players":"8"})", p.token);
  EXPECT_EQ(status, 400) << body;

  auto [big, bigBody] = rawHTTP("POST", "/api/v1/chat/global", std::string(Community::kBodyLimit + 1, ' '), p.token);
  EXPECT_EQ(big, 413) << bigBody;
  // The server goes on answering.
  EXPECT_TRUE(p.api.Bootstrap(ctx()));
}

TEST_F(DevServerTest, UpdateAndManifest) {
  Player& p = login("player1");
  auto none = p.api.CheckUpdate(ctx());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Available);

  ASSERT_TRUE(community_->setSetting("client.latest_version", "9.0.0"));
  ASSERT_TRUE(community_->setSetting("client.url", "/downloads/client-9.0.0.exe"));
  auto avail = p.api.CheckUpdate(ctx());
  ASSERT_TRUE(avail);
  EXPECT_TRUE(avail->Available);
  EXPECT_FALSE(avail->Mandatory);
  EXPECT_EQ(avail->LatestVersion, "9.0.0");
  EXPECT_EQ(avail->URL, "http://dev.example/downloads/client-9.0.0.exe");
  // Below the minimum every request but the update check is refused with
  // the update record the client's prompt needs.
  ASSERT_TRUE(community_->setSetting("client.min_version", "8.0.0"));
  auto b = p.api.Bootstrap(ctx());
  ASSERT_FALSE(b);
  EXPECT_EQ(errCode(b), "426 update_required");
  auto required = api::IsUpdateRequired(b.error());
  ASSERT_TRUE(required);
  ASSERT_TRUE(required->Update);
  EXPECT_TRUE(required->Update->Mandatory);
  EXPECT_EQ(required->Update->LatestVersion, "9.0.0");
  auto check = p.api.CheckUpdate(ctx());
  ASSERT_TRUE(check);
  EXPECT_TRUE(check->Mandatory);
  ASSERT_TRUE(community_->setSetting("client.min_version", "0.1.0"));
  EXPECT_TRUE(p.api.Bootstrap(ctx()));

  auto m = p.api.GameManifestFor(ctx(), "aoe1");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Game, "aoe1");
  EXPECT_TRUE(m->Files.empty());
  EXPECT_EQ(errCode(p.api.GameManifestFor(ctx(), "aoe2")), "404 not_found");
}

TEST_F(DevServerTest, JoinChannelGivesNoopAddressesInItsSubnet) {
  Player& a = login("player1");
  Player& b = login("player2");
  auto ja = join(a);
  EXPECT_EQ(ja.VPN.Provider, "noop");
  EXPECT_EQ(ja.VPN.IP.rfind("10.77.1.", 0), 0u) << ja.VPN.IP;
  EXPECT_EQ(ja.VPN.Netmask, "255.255.255.0");
  EXPECT_EQ(ja.Channel.ID, 1);
  EXPECT_EQ(ja.Channel.Online, 1);
  auto left = ja.VPN.ExpiresAt.toSystem() - std::chrono::system_clock::now();
  EXPECT_GT(left, 119min);
  EXPECT_LE(left, 120min);

  auto jb = join(b);
  EXPECT_NE(jb.VPN.IP, ja.VPN.IP);
  EXPECT_EQ(jb.Channel.Online, 2);
  // Joining again keeps the address.
  EXPECT_EQ(join(a).VPN.IP, ja.VPN.IP);

  auto other = join(b, 2);
  EXPECT_EQ(other.VPN.IP.rfind("10.77.2.", 0), 0u) << other.VPN.IP;
  auto boot = a.api.Bootstrap(ctx());
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->Channels[0].Online, 1);
  EXPECT_EQ(boot->Channels[1].Online, 1);

  EXPECT_EQ(errCode(a.api.Join(ctx(), 99, {})), "404 not_found");
  ASSERT_TRUE(b.api.Leave(ctx()));
  boot = a.api.Bootstrap(ctx());
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->Channels[1].Online, 0);
}

TEST_F(DevServerTest, RoomLifecycleReachesTheOtherMembersOverWebSocket) {
  Player& host = login("player1");
  Player& guest = login("player2");
  connect(host);
  connect(guest);
  auto hostIP = join(host).VPN.IP;
  auto guestIP = join(guest).VPN.IP;

  EXPECT_EQ(errCode(login("admin").api.CreateRoom(ctx(), {.Name = "x", .MaxPlayers = 4})), "409 not_in_channel");

  auto launch = host.api.CreateRoom(ctx(), {.Name = "  Đấu 1v1  ", .MaxPlayers = 4, .Password = "bí mật",
                                            .HostIP = "192.168.1.20", .GameHash = "abc"});
  ASSERT_TRUE(launch) << launch.error().text();
  EXPECT_TRUE(launch->isHost());
  EXPECT_EQ(launch->Room.Name, "Đấu 1v1");
  EXPECT_EQ(launch->SessionName, "Đấu 1v1");
  EXPECT_EQ(launch->HostIP, "192.168.1.20");
  EXPECT_EQ(launch->PlayerName, "player1");
  EXPECT_EQ(launch->MaxPlayers, 4);
  EXPECT_TRUE(launch->Room.HasPassword);
  EXPECT_EQ(launch->Room.Status, "waiting");
  int64_t roomID = launch->Room.ID;

  auto seen = guest.inbox.next<protocol::RoomsUpdate>("rooms", [](const auto& u) { return u.Rooms.size() == 1; });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->ChannelID, 1);
  EXPECT_EQ(seen->Rooms[0].ID, roomID);
  ASSERT_EQ(seen->Rooms[0].Members.size(), 1u);
  EXPECT_TRUE(seen->Rooms[0].Members[0].IsHost);
  EXPECT_EQ(seen->Rooms[0].Members[0].IP, hostIP);

  EXPECT_EQ(errCode(guest.api.JoinRoom(ctx(), roomID, {.Password = "sai", .GameHash = "abc"})), "403 wrong_password");
  EXPECT_EQ(errCode(guest.api.JoinRoom(ctx(), roomID, {.Password = "bí mật", .GameHash = "zzz"})), "409 game_mismatch");
  EXPECT_EQ(errCode(guest.api.JoinRoom(ctx(), roomID + 100, {})), "404 not_found");
  auto joined = guest.api.JoinRoom(ctx(), roomID, {.Password = "bí mật", .GameHash = "abc"});
  ASSERT_TRUE(joined) << joined.error().text();
  EXPECT_FALSE(joined->isHost());
  EXPECT_EQ(joined->Mode, "join");
  EXPECT_EQ(joined->HostIP, "192.168.1.20");
  EXPECT_EQ(joined->PlayerName, "player2");

  auto two = host.inbox.next<protocol::RoomsUpdate>("rooms", [](const auto& u) { return !u.Rooms.empty() && u.Rooms[0].Members.size() == 2; });
  ASSERT_TRUE(two);
  EXPECT_EQ(two->Rooms[0].Members[1].IP, guestIP);
  EXPECT_FALSE(two->Rooms[0].Members[1].IsHost);

  auto listed = guest.api.Rooms(ctx(), 1);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->Rooms.size(), 1u);
  EXPECT_EQ(listed->Rooms[0].Members.size(), 2u);

  // A guest leaving shrinks the room for the host.
  ASSERT_TRUE(guest.api.LeaveRoom(ctx()));
  auto one = host.inbox.next<protocol::RoomsUpdate>("rooms", [](const auto& u) { return !u.Rooms.empty() && u.Rooms[0].Members.size() == 1; });
  ASSERT_TRUE(one);

  // The host leaving closes it for everyone in it.
  ASSERT_TRUE(guest.api.JoinRoom(ctx(), roomID, {.Password = "bí mật", .GameHash = "abc"}));
  ASSERT_TRUE(host.api.LeaveRoom(ctx()));
  auto closed = guest.inbox.next<protocol::RoomClosed>("room_closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->RoomID, roomID);
  // The reason is shown to the player as it stands.
  EXPECT_EQ(closed->Reason, "Chủ phòng đã rời phòng");
  EXPECT_TRUE(guest.inbox.next<protocol::RoomsUpdate>("rooms", [](const auto& u) { return u.Rooms.empty(); }));
  // The host, who closed it himself, gets the rooms update but no notice.
  EXPECT_TRUE(host.inbox.next<protocol::RoomsUpdate>("rooms", [](const auto& u) { return u.Rooms.empty(); }));
  EXPECT_FALSE(host.inbox.received("room_closed"));
  auto after = guest.api.Rooms(ctx(), 1);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Rooms.empty());
}

TEST_F(DevServerTest, OnlyTheHostSetsTheStatusAndMembersReportTheirNet) {
  Player& host = login("player1");
  Player& guest = login("player2");
  Player& outsider = login("admin");
  join(host);
  join(guest);
  join(outsider);
  auto room = host.api.CreateRoom(ctx(), {.Name = "r", .MaxPlayers = 2});
  ASSERT_TRUE(room);
  int64_t id = room->Room.ID;
  ASSERT_TRUE(guest.api.JoinRoom(ctx(), id, {}));
  EXPECT_EQ(errCode(outsider.api.JoinRoom(ctx(), id, {})), "409 room_full");

  EXPECT_EQ(errCode(guest.api.SetRoomStatus(ctx(), id, {.Status = "playing"})), "403 forbidden");
  EXPECT_EQ(errCode(outsider.api.SetRoomStatus(ctx(), id, {.Status = "playing"})), "403 forbidden");
  EXPECT_EQ(errCode(host.api.SetRoomStatus(ctx(), id, {.Status = "paused"})), "400 bad_request");
  ASSERT_TRUE(host.api.SetRoomStatus(ctx(), id, {.Status = "playing"}));

  ASSERT_TRUE(guest.api.RoomNet(ctx(), id, {.Level = "good", .PingMS = 42, .Loss = 0}));
  EXPECT_EQ(errCode(outsider.api.RoomNet(ctx(), id, {.Level = "good", .PingMS = 1})), "403 forbidden");
  auto list = outsider.api.Rooms(ctx(), 1);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Rooms.size(), 1u);
  EXPECT_EQ(list->Rooms[0].Status, "playing");
  ASSERT_EQ(list->Rooms[0].Members.size(), 2u);
  EXPECT_EQ(list->Rooms[0].Members[1].Net, "good");
  EXPECT_EQ(list->Rooms[0].Members[1].PingMS, 42);

  ASSERT_TRUE(guest.api.LeaveRoom(ctx()));
  EXPECT_EQ(errCode(outsider.api.JoinRoom(ctx(), id, {})), "409 room_playing");
  ASSERT_TRUE(host.api.SetRoomStatus(ctx(), id, {.Status = "waiting"}));
  EXPECT_TRUE(outsider.api.JoinRoom(ctx(), id, {}));
}

TEST_F(DevServerTest, GlobalAndRoomChat) {
  Player& a = login("player1");
  Player& b = login("player2");
  Player& c = login("admin");
  connect(b);
  connect(c);

  auto sent = a.api.SendChat(ctx(), "global", {.Text = "  xin chào  "});
  ASSERT_TRUE(sent) << sent.error().text();
  EXPECT_EQ(sent->Text, "xin chào");
  EXPECT_EQ(sent->Scope, "global");
  EXPECT_EQ(sent->Name, "player1");
  auto live = b.inbox.next<protocol::ChatMessage>("chat");
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, *sent);

  auto h = b.api.ChatHistory(ctx(), "global", 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Scope, "global");
  ASSERT_EQ(h->Messages.size(), 1u);
  EXPECT_EQ(h->Messages[0], *sent);
  auto newer = b.api.ChatHistory(ctx(), "global", sent->ID);
  ASSERT_TRUE(newer);
  EXPECT_TRUE(newer->Messages.empty());

  EXPECT_EQ(errCode(a.api.SendChat(ctx(), "global", {.Text = "   "})), "400 bad_request");
  EXPECT_EQ(errCode(a.api.SendChat(ctx(), "global", {.Text = std::string(301, 'x')})), "400 bad_request");
  EXPECT_TRUE(a.api.SendChat(ctx(), "global", {.Text = [] {
                                                 std::string s;
                                                 for (int i = 0; i < 300; ++i) s += "ệ";
                                                 return s;
                                               }()}));

  join(a);
  join(b);
  join(c);
  auto room = a.api.CreateRoom(ctx(), {.Name = "r", .MaxPlayers = 4});
  ASSERT_TRUE(room);
  std::string scope = "room:" + std::to_string(room->Room.ID);
  ASSERT_TRUE(b.api.JoinRoom(ctx(), room->Room.ID, {}));
  auto inRoom = a.api.SendChat(ctx(), scope, {.Text = "gg"});
  ASSERT_TRUE(inRoom) << inRoom.error().text();
  EXPECT_EQ(inRoom->Scope, scope);
  auto got = b.inbox.next<protocol::ChatMessage>("chat", [&](const auto& m) { return m.Scope == scope; });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Text, "gg");
  auto roomHistory = b.api.ChatHistory(ctx(), scope, 0);
  ASSERT_TRUE(roomHistory);
  ASSERT_EQ(roomHistory->Messages.size(), 1u);

  EXPECT_EQ(errCode(c.api.ChatHistory(ctx(), scope, 0)), "403 forbidden");
  EXPECT_EQ(errCode(c.api.SendChat(ctx(), scope, {.Text = "hi"})), "403 forbidden");
  // The outsider's realtime client saw no room message: the next chat it
  // gets is the global one sent after.
  ASSERT_TRUE(a.api.SendChat(ctx(), "global", {.Text = "sau"}));
  auto next = c.inbox.next<protocol::ChatMessage>("chat", [](const auto& m) { return m.Text == "sau" || m.Text == "gg"; });
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Text, "sau");
}

TEST_F(DevServerTest, OnlyAdminsDeleteChat) {
  Player& p = login("player1");
  Player& admin = login("admin");
  connect(p);
  auto msg = p.api.SendChat(ctx(), "global", {.Text = "spam"});
  ASSERT_TRUE(msg);
  EXPECT_EQ(errCode(p.api.DeleteChat(ctx(), msg->ID)), "403 forbidden");
  ASSERT_TRUE(admin.api.DeleteChat(ctx(), msg->ID));
  auto del = p.inbox.next<protocol::ChatDeleted>("chat_deleted");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->ID, msg->ID);
  EXPECT_EQ(del->Scope, "global");
  auto h = p.api.ChatHistory(ctx(), "global", 0);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->Messages.empty());
  EXPECT_EQ(errCode(admin.api.DeleteChat(ctx(), msg->ID)), "404 not_found");
}

TEST_F(DevServerTest, GameMessagesAreStoredForRoomMembersOnly) {
  Player& p = login("player1");
  join(p);
  auto room = p.api.CreateRoom(ctx(), {.Name = "r", .MaxPlayers = 2});
  ASSERT_TRUE(room);
  protocol::GameMessage gm{.RoomID = room->Room.ID, .Flags = 7, .Data = "AQID"};
  ASSERT_TRUE(p.api.Raw(ctx(), "POST", "/game-messages", protocol::toJson(gm)));
  gm.Data = "not base64!";
  EXPECT_EQ(errCode(p.api.Raw(ctx(), "POST", "/game-messages", protocol::toJson(gm))), "400 bad_request");
  gm.RoomID += 1;
  gm.Data = "AQID";
  EXPECT_EQ(errCode(p.api.Raw(ctx(), "POST", "/game-messages", protocol::toJson(gm))), "403 forbidden");

  auto db = Db::open(dir_.path() / "data" / "devserver.db");
  ASSERT_TRUE(db);
  auto st = (*db)->prepare("SELECT room_id, user_id, flags, data FROM game_messages");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->integer(0), room->Room.ID);
  EXPECT_EQ(st->integer(1), p.user.ID);
  EXPECT_EQ(st->integer(2), 7);
  EXPECT_EQ(st->text(3), "AQID");
  EXPECT_FALSE(st->step().value_or(true));
}

TEST_F(DevServerTest, PingIsAnsweredWithPongAndTheSocketNeedsAToken) {
  Player& p = login("player1");
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).expires_after(kWait);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
  ws.handshake("127.0.0.1", "/api/v1/ws?token=" + p.token + "&v=0.1.1");
  ws.write(net::buffer(std::string(R"({"type":"ping"})")));
  beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), R"({"type":"pong"})");
  ws.close(websocket::close_code::normal);

  // A handshake without a valid token is answered with the REST refusal.
  const std::vector<std::pair<std::string, std::string>> upgrade = {
      {"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Sec-WebSocket-Version", "13"}};
  for (std::string target : {std::string("/api/v1/ws?v=0.1.1"), "/api/v1/ws?token=" + std::string(64, 'f')}) {
    auto [status, body] = rawHTTP("GET", target, "", "", upgrade);
    EXPECT_EQ(status, 401) << target;
    auto e = protocol::decode<protocol::ErrorResponse>(body);
    ASSERT_TRUE(e) << body;
    EXPECT_EQ(e->Code, "unauthorized");
  }
  auto [ok, okBody] = rawHTTP("GET", "/api/v1/ws?token=" + p.token, "", "", upgrade);
  EXPECT_EQ(ok, 101) << okBody;
}

TEST_F(DevServerTest, InjectionAttemptsAreStoredAsPlainText) {
  const std::string name = "o'brien\"); DROP TABLE users; --";
  auto pw = community_->addUser(name, false, std::nullopt);
  ASSERT_TRUE(pw) << pw.error().text();
  Player& evil = login(name, *pw);
  EXPECT_EQ(evil.user.Username, name);
  auto wrongName = client()->api.Login(ctx(), {.Username = "' OR '1'='1", .Password = "' OR '1'='1"});
  EXPECT_EQ(errCode(wrongName), "401 unauthorized");

  const std::string text = "'; DELETE FROM chat; UPDATE users SET role='admin' WHERE '1'='1";
  auto sent = evil.api.SendChat(ctx(), "global", {.Text = text});
  ASSERT_TRUE(sent);
  auto h = evil.api.ChatHistory(ctx(), "global", 0);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->Messages.size(), 1u);
  EXPECT_EQ(h->Messages[0].Text, text);
  EXPECT_EQ(h->Messages[0].Name, name);
  // Everything else still stands.
  Player& other = login("player1");
  EXPECT_EQ(other.user.Role, "player");
  auto b = evil.api.Bootstrap(ctx());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->User.Role, "player");
}

TEST_F(DevServerTest, BannedAccountsAreRefused) {
  Player& p = login("player2");
  ASSERT_TRUE(community_->setBanned("player2", true));
  EXPECT_EQ(errCode(p.api.Bootstrap(ctx())), "403 banned");
  auto again = client()->api.Login(ctx(), {.Username = "player2", .Password = seeds_["player2"].password});
  EXPECT_EQ(errCode(again), "403 banned");
  ASSERT_TRUE(community_->setBanned("player2", false));
  EXPECT_TRUE(p.api.Bootstrap(ctx()));
}

TEST_F(DevServerTest, ARestartKeepsAccountsAndSessionsWithoutSeedingAgain) {
  Player& p = login("player1");
  auto added = community_->addUser("newcomer", true, "mật khẩu dài");
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, "mật khẩu dài");
  EXPECT_FALSE(community_->addUser("newcomer", false, std::nullopt));
  EXPECT_FALSE(community_->addUser(" padded", false, std::nullopt));
  EXPECT_FALSE(community_->addUser("short", false, "1234567"));

  stop();
  auto before = seeds_;
  seeds_.clear();
  start();
  EXPECT_TRUE(seeds_.empty());
  seeds_ = before;
  auto b = p.api.Bootstrap(ctx());
  EXPECT_TRUE(b) << (b ? "" : b.error().text());
  Player& n = login("newcomer", "mật khẩu dài");
  EXPECT_EQ(n.user.Role, "admin");
}

TEST_F(DevServerTest, GarbageOnTheWireDoesNotStopTheServer) {
  for (std::string junk : {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
                           std::string("GET / HTTP/9.9\r\n\r\n"), std::string("POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: x\r\n\r\n"),
                           std::string(70000, 'A') + "\r\n\r\n", std::string("\r\n\r\n")}) {
    net::io_context ioc;
    beast::tcp_stream s(ioc);
    s.expires_after(kWait);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->port()));
    beast::error_code ec;
    net::write(s, net::buffer(junk), ec);
    s.socket().shutdown(tcp::socket::shutdown_send, ec);
    char buf[4096];
    // Whatever the answer, the connection ends.
    while (!ec) s.read_some(net::buffer(buf), ec);
    EXPECT_NE(ec, beast::error::timeout);
  }
  Player& p = login("player1");
  EXPECT_TRUE(p.api.Bootstrap(ctx()));
}

}  // namespace
}  // namespace vln::devserver
