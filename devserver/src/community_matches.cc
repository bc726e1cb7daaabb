// Ranked matches: a match starts when the host of a room with two or more
// players begins the game; a player reports the teams and the winner, the
// other players confirm or dispute, and a confirmed match moves ratings
// (Elo, team averages, K = 32). A report nobody disputes counts as
// confirmed after the page configuration's "match_auto_confirm_min".
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <set>

#include "base/log.h"
#include "community.h"

namespace vln::devserver {

namespace {

constexpr double kK = 32.0;

Response badRequest(std::string message = "dữ liệu yêu cầu không hợp lệ") {
  return Response::error(400, "bad_request", std::move(message));
}

struct PlayerRow {
  int64_t userID = 0;
  std::string name;
  int64_t team = 0;
  std::string result;
  bool confirmed = false;
  int64_t before = 0;
  int64_t after = 0;
};

}  // namespace

void Community::matchRoutes() {
  router_.add("GET", "/matches/mine", authed([this](const Request&, const UserRow& u, const PathIds&) { return myMatches(u); }));
  router_.add("POST", "/matches/{id}/report",
              authed([this](const Request& r, const UserRow& u, const PathIds& ids) { return matchReport(r, u, ids[0]); }));
  for (std::string action : {"void", "confirm", "dispute"}) {
    router_.add("POST", "/matches/{id}/" + action, authed([this, action](const Request&, const UserRow& u, const PathIds& ids) {
                  return matchAction(u, ids[0], action);
                }));
  }
}

void Community::startMatch(RoomState& rs) {
  int64_t now = nowUnix();
  auto r = db_->run("INSERT INTO matches (room_id, room_name, status, created_at) VALUES (?, ?, 'playing', ?)",
                    {rs.room.ID, rs.room.Name, now});
  if (!r) {
    log::printf("devserver: start match: {}", r.error().text());
    return;
  }
  int64_t id = db_->lastInsertId();
  for (const auto& m : rs.room.Members) {
    auto u = userByID(m.UserID);
    auto p = db_->run("INSERT INTO match_players (match_id, user_id, name, rating_before) VALUES (?, ?, ?, ?)",
                      {id, m.UserID, m.Name, u ? u->rating : int64_t{0}});
    if (!p) log::printf("devserver: start match: {}", p.error().text());
  }
  rs.room.MatchID = id;
  announceMatch(id);
}

Result<std::vector<int64_t>> Community::matchPlayers(int64_t matchID) {
  auto st = db_->prepare("SELECT user_id FROM match_players WHERE match_id = ? ORDER BY rowid", {matchID});
  if (!st) return fail(st.error());
  std::vector<int64_t> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(st->integer(0));
  }
  return out;
}

Result<Json> Community::matchJson(int64_t matchID, int64_t viewer) {
  auto m = db_->prepare("SELECT id, room_name, created_at, status, winner_team, reported_by FROM matches WHERE id = ?", {matchID});
  if (!m) return fail(m.error());
  auto row = m->step();
  if (!row) return fail(row.error());
  if (!*row) return fail("no such match");
  Json j = Json::object();
  j["id"] = m->integer(0);
  j["room_name"] = m->text(1);
  j["created_at"] = timeToJson(Time::fromUnix(m->integer(2)));
  std::string status = m->text(3);
  j["status"] = status;
  j["winner_team"] = m->integer(4);
  j["reported_by"] = m->integer(5);
  auto st = db_->prepare(
      "SELECT user_id, name, team, result, confirmed, rating_before, rating_after FROM match_players WHERE match_id = ? ORDER BY rowid",
      {matchID});
  if (!st) return fail(st.error());
  Json players = Json::array();
  std::string action;
  for (;;) {
    auto r = st->step();
    if (!r) return fail(r.error());
    if (!*r) break;
    PlayerRow p{st->integer(0), st->text(1), st->integer(2), st->text(3), st->integer(4) != 0, st->integer(5), st->integer(6)};
    if (p.userID == viewer) {
      if (status == "playing" && p.result != "void") action = "report";
      if (status == "reported" && p.team != 0 && !p.confirmed) action = "confirm";
    }
    Json pj = Json::object({{"user_id", p.userID},
                            {"name", p.name},
                            {"team", p.team},
                            {"result", p.result},
                            {"confirmed", p.confirmed},
                            {"rating_before", p.before}});
    pj["rating_after"] = status == "confirmed" ? p.after : 0;
    players.push_back(std::move(pj));
  }
  if (!action.empty()) j["action"] = action;
  j["players"] = std::move(players);
  return j;
}

void Community::announceMatch(int64_t matchID) {
  auto players = matchPlayers(matchID);
  if (!players) return;
  for (int64_t uid : *players) {
    if (auto j = matchJson(matchID, uid)) hub_.sendTo({uid}, protocol::NewWS("match", *j));
  }
}

Status Community::rate(int64_t matchID) {
  auto st = db_->prepare(
      "SELECT match_players.user_id, match_players.team, users.rating FROM match_players JOIN users ON users.id = "
      "match_players.user_id WHERE match_id = ? AND team <> 0",
      {matchID});
  if (!st) return fail(st.error());
  auto m = db_->prepare("SELECT winner_team FROM matches WHERE id = ?", {matchID});
  if (!m) return fail(m.error());
  if (auto r = m->step(); !r || !*r) return fail("no such match");
  int64_t winner = m->integer(0);
  struct Rated {
    int64_t user, team, rating;
  };
  std::vector<Rated> rated;
  std::map<int64_t, std::pair<double, int>> teams;  // team -> rating sum, players
  for (;;) {
    auto r = st->step();
    if (!r) return fail(r.error());
    if (!*r) break;
    rated.push_back({st->integer(0), st->integer(1), st->integer(2)});
    auto& t = teams[st->integer(1)];
    t.first += static_cast<double>(st->integer(2));
    t.second += 1;
  }
  for (const auto& p : rated) {
    const auto& mine = teams[p.team];
    double own = mine.first / mine.second;
    double oppSum = 0;
    int opp = 0;
    for (const auto& [team, t] : teams) {
      if (team == p.team) continue;
      oppSum += t.first;
      opp += t.second;
    }
    if (opp == 0) continue;
    double expected = 1.0 / (1.0 + std::pow(10.0, (oppSum / opp - own) / 400.0));
    bool won = p.team == winner;
    int64_t after = p.rating + std::lround(kK * ((won ? 1.0 : 0.0) - expected));
    if (auto r = db_->run("UPDATE match_players SET rating_before = ?, rating_after = ? WHERE match_id = ? AND user_id = ?",
                          {p.rating, after, matchID, p.user});
        !r) {
      return fail(r.error());
    }
    if (auto r = db_->run(won ? "UPDATE users SET rating = ?, wins = wins + 1 WHERE id = ?"
                              : "UPDATE users SET rating = ?, losses = losses + 1 WHERE id = ?",
                          {after, p.user});
        !r) {
      return fail(r.error());
    }
  }
  if (auto r = db_->run("UPDATE matches SET status = 'confirmed' WHERE id = ?", {matchID}); !r) return fail(r.error());
  return {};
}

void Community::settleMatches() {
  int64_t minutes = std::atoll(setting("ui.match_auto_confirm_min", "15").c_str());
  if (minutes <= 0) minutes = 15;
  int64_t now = opts_.now ? opts_.now() : nowUnix();
  auto st = db_->prepare("SELECT id FROM matches WHERE status = 'reported' AND reported_at <= ?", {now - minutes * 60});
  if (!st) return;
  std::vector<int64_t> due;
  while (st->step().value_or(false)) due.push_back(st->integer(0));
  for (int64_t id : due) {
    if (auto r = rate(id); !r) {
      log::printf("devserver: settle match {}: {}", id, r.error().text());
      continue;
    }
    announceMatch(id);
  }
}

Result<Json> Community::recentMatches(int64_t userID, int64_t viewer, int64_t limit) {
  auto st = db_->prepare("SELECT match_id FROM match_players WHERE user_id = ? ORDER BY match_id DESC LIMIT ?", {userID, limit});
  if (!st) return fail(st.error());
  std::vector<int64_t> ids;
  for (;;) {
    auto r = st->step();
    if (!r) return fail(r.error());
    if (!*r) break;
    ids.push_back(st->integer(0));
  }
  Json out = Json::array();
  for (int64_t id : ids) {
    auto j = matchJson(id, viewer);
    if (!j) return fail(j.error());
    out.push_back(std::move(*j));
  }
  return out;
}

Response Community::myMatches(const UserRow& u) {
  settleMatches();
  auto list = recentMatches(u.id, u.id, 50);
  if (!list) return internalError(list.error());
  return Response::ok(*list);
}

Response Community::matchReport(const Request& req, const UserRow& u, int64_t matchID) {
  auto body = parseJson(req.body);
  if (!body) return Response::error(400, "bad_json", "nội dung yêu cầu không phải JSON hợp lệ");
  if (!body->is_object()) return badRequest();
  auto teamsIt = body->find("teams");
  auto winnerIt = body->find("winner_team");
  if (teamsIt == body->end() || !teamsIt->is_object() || winnerIt == body->end() || !winnerIt->is_number_integer()) {
    return badRequest();
  }
  auto view = matchJson(matchID, u.id);
  if (!view) return Response::error(404, "not_found", "không tìm thấy trận");
  auto players = matchPlayers(matchID);
  if (!players) return internalError(players.error());
  if (std::find(players->begin(), players->end(), u.id) == players->end()) {
    return Response::error(403, "forbidden", "bạn không chơi trận này");
  }
  if ((*view)["status"] != "playing") return Response::error(409, "match_state", "trận này đã có kết quả");
  std::map<int64_t, int64_t> teams;
  for (int64_t p : *players) teams[p] = 0;
  for (const auto& [key, value] : teamsIt->items()) {
    char* end = nullptr;
    long long id = std::strtoll(key.c_str(), &end, 10);
    if (key.empty() || *end != '\0' || !teams.contains(id) || !value.is_number_integer()) return badRequest();
    int64_t team = value.get<int64_t>();
    if (team < 0 || team > 8) return badRequest();
    teams[id] = team;
  }
  std::set<int64_t> used;
  for (const auto& [id, team] : teams) {
    if (team != 0) used.insert(team);
  }
  int64_t winner = winnerIt->get<int64_t>();
  if (used.size() < 2) return badRequest("cần ít nhất hai đội");
  if (!used.contains(winner)) return badRequest("đội thắng không có trong trận");
  for (const auto& [id, team] : teams) {
    std::string result = team == 0 ? "void" : (team == winner ? "win" : "loss");
    auto r = db_->run("UPDATE match_players SET team = ?, result = ?, confirmed = ? WHERE match_id = ? AND user_id = ?",
                      {team, result, int64_t{id == u.id ? 1 : 0}, matchID, id});
    if (!r) return internalError(r.error());
  }
  auto r = db_->run("UPDATE matches SET status = 'reported', winner_team = ?, reported_by = ?, reported_at = ? WHERE id = ?",
                    {winner, u.id, nowUnix(), matchID});
  if (!r) return internalError(r.error());
  announceMatch(matchID);
  auto out = matchJson(matchID, u.id);
  if (!out) return internalError(out.error());
  return Response::ok(*out);
}

Response Community::matchAction(const UserRow& u, int64_t matchID, const std::string& action) {
  auto view = matchJson(matchID, u.id);
  if (!view) return Response::error(404, "not_found", "không tìm thấy trận");
  const Json* me = nullptr;
  for (const auto& p : (*view)["players"]) {
    if (p["user_id"] == u.id) me = &p;
  }
  if (!me) return Response::error(403, "forbidden", "bạn không chơi trận này");
  std::string status = (*view)["status"];
  auto wrongState = [] { return Response::error(409, "match_state", "trận không ở trạng thái cho phép việc này"); };
  if (action == "void") {
    if (status != "playing") return wrongState();
    if (auto r = db_->run("UPDATE match_players SET result = 'void' WHERE match_id = ? AND user_id = ?", {matchID, u.id}); !r) {
      return internalError(r.error());
    }
    // The game did not happen only when every player says so.
    auto st = db_->prepare("SELECT COUNT(*) FROM match_players WHERE match_id = ? AND result <> 'void'", {matchID});
    if (!st || !st->step().value_or(false)) return internalError(Error("count void"));
    if (st->integer(0) == 0) {
      if (auto r = db_->run("UPDATE matches SET status = 'cancelled' WHERE id = ?", {matchID}); !r) return internalError(r.error());
    }
  } else {
    if (status != "reported" || (*me)["team"] == 0) return wrongState();
    if (action == "dispute") {
      if (auto r = db_->run("UPDATE matches SET status = 'disputed' WHERE id = ?", {matchID}); !r) return internalError(r.error());
    } else {
      if (auto r = db_->run("UPDATE match_players SET confirmed = 1 WHERE match_id = ? AND user_id = ?", {matchID, u.id}); !r) {
        return internalError(r.error());
      }
      auto st = db_->prepare("SELECT COUNT(*) FROM match_players WHERE match_id = ? AND team <> 0 AND confirmed = 0", {matchID});
      if (!st || !st->step().value_or(false)) return internalError(Error("count unconfirmed"));
      if (st->integer(0) == 0) {
        if (auto r = rate(matchID); !r) return internalError(r.error());
      }
    }
  }
  announceMatch(matchID);
  auto out = matchJson(matchID, u.id);
  if (!out) return internalError(out.error());
  return Response::ok(*out);
}

}  // namespace vln::devserver
