// Administration of a running server: settings that the connected clients
// hear about at once, and messages pushed to them, "kick" included.
#include <sys/socket.h>
#include <sys/time.h>

#include "fixture.h"

namespace vln::devserver::testing {
namespace {

class AdminTest : public DevServerTest {
 protected:
  std::pair<int, Json> post(Player& as, const std::string& path, const std::string& body) {
    auto [status, text] = rawHTTP("POST", "/api/v1" + path, body, as.token);
    auto j = parseJson(text);
    return {status, j ? *j : Json()};
  }
};

TEST_F(AdminTest, SettingsAreAnnouncedToConnectedClients) {
  Player& admin = login("admin");
  Player& p = login("player1");
  connect(p);
  struct Case {
    const char* key;
    const char* value;
    const char* type;
  } cases[] = {{"features.chat", "0", "features"},
               {"client.latest_version", "0.2.0", "update_check"},
               {"ui.version", "7", "ui_changed"},
               {"motd", "Bảo trì lúc 22 giờ", "notice"},
               {"manifest.aoe1.version", "4", "game_update"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto [status, answer] = post(admin, "/admin/settings", Json{{"key", c.key}, {"value", c.value}}.dump());
    ASSERT_EQ(status, 200) << answer.dump();
    EXPECT_EQ(answer["announced"], c.type);
    auto data = p.inbox.nextRaw(c.type);
    ASSERT_TRUE(data.has_value());
    const std::string type = c.type;
    Json want = type == "features"      ? Json::parse(R"({"chat":false,"friends":true,"ranking":true,"rooms":true})")
                : type == "ui_changed"  ? Json{{"version", "7"}}
                : type == "notice"      ? Json{{"level", "info"}, {"message", "Bảo trì lúc 22 giờ"}}
                : type == "game_update" ? Json(4)
                                        : Json();
    if (type == "game_update") {
      EXPECT_EQ((*data)["version"], want);
    } else {
      EXPECT_EQ(*data, want);
    }
  }
  auto boot = p.api.Bootstrap(ctx());
  ASSERT_TRUE(boot) << boot.error().text();
  EXPECT_FALSE(boot->Features["chat"]);
  EXPECT_TRUE(boot->Features["rooms"]);
}

// A client that connected as program version v, read without the client
// library (which always names the running program's version).
class RawWs {
 public:
  RawWs(int port, const std::string& token, const std::string& v) : ws_(ioc_) {
    auto& sock = beast::get_lowest_layer(ws_);
    sock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    timeval tv{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(sock.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws_.handshake("127.0.0.1", "/api/v1/ws?token=" + token + "&v=" + v);
  }
  // The next message, or an empty record after 5 s.
  protocol::WSMessage next() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    protocol::WSMessage m;
    if (ec) return m;
    auto j = parseJson(beast::buffers_to_string(buf.data()));
    if (j) (void)protocol::fromJson(*j, m);
    return m;
  }

 private:
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
};

TEST_F(AdminTest, ARaisedMinimumVersionForcesTheUpdateOnOlderClientsOnly) {
  Player& admin = login("admin");
  Player& p1 = login("player1");
  Player& p2 = login("player2");
  RawWs old(server_->port(), p1.token, "0.1.1");
  RawWs fresh(server_->port(), p2.token, "0.3.0");
  for (const auto& [key, value] : {std::pair{"client.latest_version", "0.3.0"}, std::pair{"client.min_version", "0.2.0"}}) {
    auto [status, answer] = post(admin, "/admin/settings", Json{{"key", key}, {"value", value}}.dump());
    ASSERT_EQ(status, 200) << answer.dump();
  }
  // Both hear of the new latest version first.
  EXPECT_EQ(old.next().Type, "update_check");
  EXPECT_EQ(fresh.next().Type, "update_check");
  // Then the older one is told to update, with the record for its version.
  auto forced = old.next();
  ASSERT_EQ(forced.Type, "force_update");
  protocol::UpdateInfo info;
  ASSERT_TRUE(forced.Data && protocol::fromJson(*forced.Data, info));
  EXPECT_TRUE(info.Mandatory);
  EXPECT_EQ(info.LatestVersion, "0.3.0");
  EXPECT_EQ(info.MinVersion, "0.2.0");
  EXPECT_EQ(fresh.next().Type, "update_check");
}

TEST_F(AdminTest, BroadcastAndKick) {
  Player& admin = login("admin");
  Player& p1 = login("player1");
  Player& p2 = login("player2");
  connect(p1);
  connect(p2);
  join(p1);

  auto [status, answer] = post(admin, "/admin/broadcast", R"({"type":"match","data":{"id":5}})");
  ASSERT_EQ(status, 200) << answer.dump();
  for (Player* p : {&p1, &p2}) EXPECT_EQ(p->inbox.nextRaw("match"), Json::parse(R"({"id":5})"));

  auto [kstatus, kanswer] = post(admin, "/admin/broadcast",
                                 Json{{"type", "kick"}, {"user_id", p1.user.ID}, {"data", {{"level", "error"}, {"message", "Bạn bị mời ra"}}}}.dump());
  ASSERT_EQ(kstatus, 200) << kanswer.dump();
  auto kicked = p1.inbox.next<protocol::Notice>("kick");
  ASSERT_TRUE(kicked.has_value());
  EXPECT_EQ(kicked->Message, "Bạn bị mời ra");
  // The session is over on the server too; the other player is untouched.
  auto refused = p1.api.Bootstrap(ctx());
  ASSERT_FALSE(refused);
  EXPECT_EQ(apiError(refused.error())->Response.Code, "unauthorized");
  EXPECT_TRUE(p2.api.Bootstrap(ctx()));
}

// What the games of a room passed on, for an administrator: every
// member's messages in the order they came, kept after the room closed;
// nobody else may read them.
TEST_F(AdminTest, AdminsReadTheGameMessagesOfARoom) {
  Player& admin = login("admin");
  Player& host = login("player1");
  Player& guest = login("player2");
  join(host);
  join(guest);
  auto room = host.api.CreateRoom(ctx(), {.Name = "Đấu 1v1", .MaxPlayers = 2});
  ASSERT_TRUE(room) << room.error().text();
  ASSERT_TRUE(guest.api.JoinRoom(ctx(), room->Room.ID, {}));
  auto send = [&](Player& p, uint32_t flags, const std::string& data) {
    protocol::GameMessage gm{.RoomID = room->Room.ID, .Flags = flags, .Data = data};
    ASSERT_TRUE(p.api.Raw(ctx(), "POST", "/game-messages", protocol::toJson(gm)));
  };
  send(host, 1, "AQID");
  send(guest, 2, "BAUG");
  send(host, 0, "");
  const std::string path = "/api/v1/admin/rooms/" + std::to_string(room->Room.ID) + "/game-messages";
  auto read = [&](Player& as, const std::string& target) {
    auto [status, text] = rawHTTP("GET", target, "", as.token);
    auto j = parseJson(text);
    return std::pair{status, j ? *j : Json()};
  };

  // The host leaving closes the room; its messages stay.
  ASSERT_TRUE(host.api.LeaveRoom(ctx()));
  auto [status, answer] = read(admin, path);
  ASSERT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer["room_id"], room->Room.ID);
  const Json& msgs = answer["messages"];
  ASSERT_EQ(msgs.size(), 3u) << answer.dump();
  struct Want {
    Player* from;
    int flags;
    const char* data;
  } want[] = {{&host, 1, "AQID"}, {&guest, 2, "BAUG"}, {&host, 0, ""}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(msgs[i]["user_id"], want[i].from->user.ID);
    EXPECT_EQ(msgs[i]["username"], want[i].from->user.Username);
    EXPECT_EQ(msgs[i]["flags"], want[i].flags);
    EXPECT_EQ(msgs[i]["data"], want[i].data);
    EXPECT_TRUE(parseRFC3339(msgs[i]["created_at"].get<std::string>()));
    if (i > 0) {
      EXPECT_GT(msgs[i]["id"].get<int64_t>(), msgs[i - 1]["id"].get<int64_t>());
    }
  }

  // Paging on from the last id seen.
  auto [pstatus, page] = read(admin, path + "?after=" + std::to_string(msgs[0]["id"].get<int64_t>()));
  ASSERT_EQ(pstatus, 200);
  ASSERT_EQ(page["messages"].size(), 2u);
  EXPECT_EQ(page["messages"][0]["data"], "BAUG");

  // A room without messages has an empty list; a player may not look; a
  // bad "after" is the client's fault.
  auto [estatus, empty] = read(admin, "/api/v1/admin/rooms/999/game-messages");
  EXPECT_EQ(estatus, 200);
  EXPECT_EQ(empty["messages"], Json::array());
  for (auto [as, target, code, status] : {std::tuple{&host, path, "forbidden", 403},
                                         std::tuple{&admin, path + "?after=-1", "bad_request", 400},
                                         std::tuple{&admin, path + "?after=x", "bad_request", 400}}) {
    SCOPED_TRACE(target);
    auto [st, refusal] = read(*as, target);
    EXPECT_EQ(st, status);
    EXPECT_EQ(refusal["code"], code);
  }
  auto [nstatus, none] = rawHTTP("GET", path, "");
  EXPECT_EQ(nstatus, 401);
}

// The last network report of each member of a room, for an administrator:
// what each player measured to the others, the relay marking included; a
// newer report replaces the older one, a member who leaves takes his with
// him, and a closed room has none.
TEST_F(AdminTest, AdminsReadTheLastNetworkReportOfEachMember) {
  Player& admin = login("admin");
  Player& host = login("player1");
  Player& guest = login("player2");
  join(host);
  join(guest);
  auto room = host.api.CreateRoom(ctx(), {.Name = "Đấu 1v1", .MaxPlayers = 2});
  ASSERT_TRUE(room) << room.error().text();
  const int64_t id = room->Room.ID;
  const std::string path = "/api/v1/admin/rooms/" + std::to_string(id) + "/net";
  auto read = [&](Player& as, const std::string& target) {
    auto [status, text] = rawHTTP("GET", target, "", as.token);
    auto j = parseJson(text);
    return std::pair{status, j ? *j : Json()};
  };
  auto [st0, none] = read(admin, path);
  ASSERT_EQ(st0, 200) << none.dump();
  EXPECT_EQ(none, (Json{{"room_id", id}, {"reports", Json::array()}}));

  ASSERT_TRUE(guest.api.JoinRoom(ctx(), id, {}));
  const protocol::PeerNet toGuest{.UserID = guest.user.ID, .PingMS = 31, .Loss = 0, .Relayed = false, .Level = "good"};
  const protocol::PeerNet toHostOld{.UserID = host.user.ID, .PingMS = 300, .Loss = 20, .Relayed = false, .Level = "weak"};
  const protocol::PeerNet toHost{.UserID = host.user.ID, .PingMS = 33, .Loss = 10, .Relayed = true, .Level = "fair"};
  ASSERT_TRUE(host.api.RoomNet(ctx(), id, {.Level = "good", .PingMS = 31, .Loss = 0, .Peers = {toGuest}}));
  ASSERT_TRUE(guest.api.RoomNet(ctx(), id, {.Level = "weak", .PingMS = 300, .Loss = 20, .Peers = {toHostOld}}));
  ASSERT_TRUE(guest.api.RoomNet(ctx(), id, {.Level = "fair", .PingMS = 33, .Loss = 10, .Peers = {toHost}}));

  auto [status, answer] = read(admin, path);
  ASSERT_EQ(status, 200) << answer.dump();
  EXPECT_EQ(answer["room_id"], id);
  const Json& reports = answer["reports"];
  ASSERT_EQ(reports.size(), 2u) << answer.dump();
  struct Want {
    Player* from;
    protocol::NetReport report;
  } want[] = {{&host, {.Level = "good", .PingMS = 31, .Loss = 0, .Peers = {toGuest}}},
              {&guest, {.Level = "fair", .PingMS = 33, .Loss = 10, .Peers = {toHost}}}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i]["user_id"], want[i].from->user.ID);
    EXPECT_EQ(reports[i]["username"], want[i].from->user.DisplayName);
    EXPECT_TRUE(parseRFC3339(reports[i]["at"].get<std::string>()));
    protocol::NetReport got;
    ASSERT_TRUE(protocol::fromJson(reports[i]["report"], got)) << reports[i].dump();
    EXPECT_EQ(got, want[i].report);
  }
  EXPECT_EQ(reports[1]["report"]["peers"][0]["relayed"], true);

  // Players may not look; nobody without a session either.
  auto [fstatus, refusal] = read(host, path);
  EXPECT_EQ(fstatus, 403);
  EXPECT_EQ(refusal["code"], "forbidden");
  EXPECT_EQ(rawHTTP("GET", path, "").first, 401);

  // The guest leaves: his report goes; he comes back without one.
  ASSERT_TRUE(guest.api.LeaveRoom(ctx()));
  ASSERT_TRUE(guest.api.JoinRoom(ctx(), id, {}));
  auto [lstatus, left] = read(admin, path);
  ASSERT_EQ(lstatus, 200);
  ASSERT_EQ(left["reports"].size(), 1u) << left.dump();
  EXPECT_EQ(left["reports"][0]["user_id"], host.user.ID);

  // The host leaves: the room is closed and so are its reports.
  ASSERT_TRUE(host.api.LeaveRoom(ctx()));
  auto [cstatus, closed] = read(admin, path);
  EXPECT_EQ(cstatus, 404);
  EXPECT_EQ(closed["code"], "not_found");
}

// Rooms are kept in memory; their stored messages are not: a restarted
// server gives its next room an id of its own.
TEST_F(AdminTest, ARestartedServerNumbersItsRoomsAfterTheStoredOnes) {
  {
    Player& host = login("player1");
    join(host);
    for (int i = 0; i < 3; ++i) {
      auto room = host.api.CreateRoom(ctx(), {.Name = "Phòng", .MaxPlayers = 2});
      ASSERT_TRUE(room);
      protocol::GameMessage gm{.RoomID = room->Room.ID, .Flags = 0, .Data = "AA=="};
      if (i == 1) {
        ASSERT_TRUE(host.api.Raw(ctx(), "POST", "/game-messages", protocol::toJson(gm)));
      }
    }
  }
  players_.clear();
  stop();
  start();
  Player& admin = login("admin");
  Player& host = login("player1");
  join(host);
  auto room = host.api.CreateRoom(ctx(), {.Name = "Phòng mới", .MaxPlayers = 2});
  ASSERT_TRUE(room);
  EXPECT_EQ(room->Room.ID, 3) << "the second room (id 2) holds a stored message";
  auto [status, text] = rawHTTP("GET", "/api/v1/admin/rooms/3/game-messages", "", admin.token);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(parseJson(text).value_or(Json())["messages"], Json::array());
}

TEST_F(AdminTest, RefusalsAreVietnameseErrorResponses) {
  Player& admin = login("admin");
  Player& p = login("player1");
  struct Case {
    Player* as;
    const char* path;
    const char* body;
    int status;
    const char* code;
  } cases[] = {
      {&p, "/admin/settings", R"({"key":"motd","value":"x"})", 403, "forbidden"},
      {&p, "/admin/broadcast", R"({"type":"notice"})", 403, "forbidden"},
      {&admin, "/admin/settings", R"({"key":"motd"})", 400, "bad_request"},
      {&admin, "/admin/settings", "not json", 400, "bad_request"},
      {&admin, "/admin/broadcast", R"({"type":"Bad Type"})", 400, "bad_request"},
      {&admin, "/admin/broadcast", R"({"type":"kick"})", 400, "bad_request"},
      {&admin, "/admin/broadcast", R"({"type":"kick","user_id":99999})", 404, "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    auto [status, answer] = post(*c.as, c.path, c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(answer["code"], c.code);
    EXPECT_FALSE(answer["message"].get<std::string>().empty());
  }
  auto [status, answer] = rawHTTP("POST", "/api/v1/admin/broadcast", R"({"type":"notice"})");
  EXPECT_EQ(status, 401);
}

}  // namespace
}  // namespace vln::devserver::testing
