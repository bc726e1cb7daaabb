// Ranked matches from a room's start to the rating change, through the REST
// client and the realtime "match" messages.
#include "fixture.h"

namespace vln::devserver {
namespace {

using namespace vln::devserver::testing;

Json call(Player& p, const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt) {
  auto r = p.api.Raw(background(), method, path, body);
  EXPECT_TRUE(r) << method << " " << path << ": " << (r ? "" : r.error().text());
  if (!r) return Json();
  return parseJson(*r).value_or(Json());
}

std::string refusal(Player& p, const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt) {
  return errCode(p.api.Raw(background(), method, path, body));
}

class MatchTest : public DevServerTest {
 protected:
  // host and guest in one room whose game the host has started.
  int64_t startGame(Player& host, Player& guest) {
    join(host);
    join(guest);
    auto room = host.api.CreateRoom(background(), {.Name = "Xếp hạng", .MaxPlayers = 4});
    EXPECT_TRUE(room);
    if (!room) return 0;
    EXPECT_TRUE(guest.api.JoinRoom(background(), room->Room.ID, {}));
    roomID_ = room->Room.ID;
    EXPECT_TRUE(host.api.SetRoomStatus(background(), roomID_, {.Status = "playing"}));
    auto mine = call(guest, "GET", "/matches/mine");
    EXPECT_EQ(mine.size(), 1u);
    return mine.empty() ? 0 : mine[0]["id"].get<int64_t>();
  }
  // The host puts the room back to waiting and starts a new game in it.
  void restart(Player& host) {
    ASSERT_TRUE(host.api.SetRoomStatus(background(), roomID_, {.Status = "waiting"}));
    ASSERT_TRUE(host.api.SetRoomStatus(background(), roomID_, {.Status = "playing"}));
  }
  int64_t roomID_ = 0;
  std::string path(int64_t id, const std::string& what) { return "/matches/" + std::to_string(id) + "/" + what; }
  Json teams(const Player& a, int64_t ta, const Player& b, int64_t tb) {
    return Json::object({{std::to_string(a.user.ID), ta}, {std::to_string(b.user.ID), tb}});
  }
};

TEST_F(MatchTest, ReportConfirmAndRatings) {
  Player& host = login("player1");
  Player& guest = login("player2");
  connect(host);
  connect(guest);
  int64_t id = startGame(host, guest);
  ASSERT_GT(id, 0);

  auto rooms = host.api.Rooms(background(), 1);
  ASSERT_TRUE(rooms);
  ASSERT_EQ(rooms->Rooms.size(), 1u);
  EXPECT_EQ(rooms->Rooms[0].MatchID, id);

  auto mine = call(guest, "GET", "/matches/mine");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["status"], "playing");
  EXPECT_EQ(mine[0]["action"], "report");
  EXPECT_EQ(mine[0]["room_name"], "Xếp hạng");
  EXPECT_EQ(mine[0]["players"].size(), 2u);

  // Refused reports: one team only, a winner not playing, an outsider.
  EXPECT_EQ(refusal(guest, "POST", path(id, "report"), Json::object({{"teams", teams(host, 1, guest, 1)}, {"winner_team", 1}})),
            "400 bad_request");
  EXPECT_EQ(refusal(guest, "POST", path(id, "report"), Json::object({{"teams", teams(host, 1, guest, 2)}, {"winner_team", 3}})),
            "400 bad_request");
  EXPECT_EQ(refusal(guest, "POST", path(id, "report"), Json::object({{"teams", "x"}, {"winner_team", 1}})), "400 bad_request");
  Player& outsider = login("admin");
  EXPECT_EQ(refusal(outsider, "POST", path(id, "report"), Json::object({{"teams", teams(host, 1, guest, 2)}, {"winner_team", 2}})),
            "403 forbidden");
  EXPECT_EQ(refusal(outsider, "POST", path(id, "confirm")), "403 forbidden");
  EXPECT_EQ(refusal(guest, "POST", path(id + 100, "confirm")), "404 not_found");
  EXPECT_EQ(refusal(host, "POST", path(id, "confirm")), "409 match_state");

  auto reported = call(guest, "POST", path(id, "report"), Json::object({{"teams", teams(host, 1, guest, 2)}, {"winner_team", 2}}));
  EXPECT_EQ(reported["status"], "reported");
  EXPECT_FALSE(reported.contains("action"));  // the reporter has confirmed by reporting
  auto ask = host.inbox.nextRaw("match");
  ASSERT_TRUE(ask);
  // The first message was the start; take the one asking to confirm.
  if ((*ask)["status"] == "playing") ask = host.inbox.nextRaw("match");
  ASSERT_TRUE(ask);
  EXPECT_EQ((*ask)["status"], "reported");
  EXPECT_EQ((*ask)["action"], "confirm");
  EXPECT_EQ((*ask)["reported_by"], guest.user.ID);

  auto done = call(host, "POST", path(id, "confirm"));
  EXPECT_EQ(done["status"], "confirmed");
  for (const auto& p : done["players"]) {
    bool won = p["user_id"] == guest.user.ID;
    EXPECT_EQ(p["result"], won ? "win" : "loss");
    EXPECT_EQ(p["rating_before"], 1000);
    EXPECT_EQ(p["rating_after"], won ? 1016 : 984);  // equal ratings: half of K either way
  }

  auto board = call(outsider, "GET", "/leaderboard?limit=100");
  ASSERT_EQ(board.size(), 2u);
  EXPECT_EQ(board[0]["user_id"], guest.user.ID);
  EXPECT_EQ(board[0]["rank"], 1);
  EXPECT_EQ(board[0]["rating"], 1016);
  EXPECT_EQ(board[0]["wins"], 1);
  EXPECT_EQ(board[1]["losses"], 1);
  auto prof = call(outsider, "GET", "/users/" + std::to_string(host.user.ID));
  EXPECT_EQ(prof["stats"]["rank"], 2);
  EXPECT_EQ(prof["stats"]["games"], 1);
  ASSERT_EQ(prof["recent"].size(), 1u);
  EXPECT_EQ(prof["recent"][0]["id"], id);
}

TEST_F(MatchTest, DisputeVoidAndAutoConfirm) {
  Player& host = login("player1");
  Player& guest = login("player2");
  int64_t id = startGame(host, guest);
  ASSERT_GT(id, 0);
  call(guest, "POST", path(id, "report"), Json::object({{"teams", teams(host, 1, guest, 2)}, {"winner_team", 2}}));
  EXPECT_EQ(call(host, "POST", path(id, "dispute"))["status"], "disputed");
  EXPECT_EQ(refusal(host, "POST", path(id, "confirm")), "409 match_state");

  // A game that did not happen: cancelled once every player says so.
  restart(host);
  auto list = call(host, "GET", "/matches/mine");
  ASSERT_EQ(list.size(), 2u);
  int64_t second = list[0]["id"];
  EXPECT_NE(second, id);
  EXPECT_EQ(call(host, "POST", path(second, "void"))["status"], "playing");
  EXPECT_EQ(call(guest, "POST", path(second, "void"))["status"], "cancelled");

  // A report left unanswered counts as confirmed once the set time passed
  // (a setting that is not a positive number means 15 minutes).
  restart(host);
  int64_t third = call(host, "GET", "/matches/mine")[0]["id"];
  call(host, "POST", path(third, "report"), Json::object({{"teams", teams(host, 1, guest, 2)}, {"winner_team", 1}}));
  ASSERT_TRUE(community_->setSetting("ui.match_auto_confirm_min", "-1"));
  skew_ = 14 * 60;
  EXPECT_EQ(call(guest, "GET", "/matches/mine")[0]["status"], "reported");
  EXPECT_EQ(call(guest, "GET", "/matches/mine")[0]["action"], "confirm");
  skew_ = 15 * 60 + 1;
  auto settled = call(guest, "GET", "/matches/mine")[0];
  EXPECT_EQ(settled["id"], third);
  EXPECT_EQ(settled["status"], "confirmed");
  EXPECT_FALSE(settled.contains("action"));
  auto prof = call(guest, "GET", "/users/" + std::to_string(host.user.ID));
  EXPECT_EQ(prof["stats"]["wins"], 1);
  EXPECT_EQ(prof["stats"]["rating"], 1016);
}

}  // namespace
}  // namespace vln::devserver
