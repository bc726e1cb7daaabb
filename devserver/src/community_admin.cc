// Administration over HTTP for a running server: changing a setting
// announces the change to the connected clients the way a community server
// does ("update_check" or, below the minimum version, "force_update",
// "features", "ui_changed", "notice", "game_update"),
// and an administrator can push any realtime message, "kick" included, so
// the client's reactions can be tried by hand and driven by tests.
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "community.h"
#include "protocol/version.h"

namespace vln::devserver {

namespace {

constexpr const char* kFeatures[] = {"chat", "friends", "ranking", "rooms"};

bool messageType(const std::string& t) {
  if (t.empty() || t.size() > 40) return false;
  for (char c : t) {
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

}  // namespace

std::map<std::string, bool> Community::features() {
  std::map<std::string, bool> f;
  for (const char* name : kFeatures) f[name] = setting(std::string("features.") + name, "1") != "0";
  return f;
}

void Community::adminRoutes() {
  auto admin = [this](auto fn) {
    return [this, fn](const Request& req, const PathIds&) -> Response {
      auto u = authenticate(req);
      if (!u) return u.error();
      if (u->role != "admin") return Response::error(403, "forbidden", "chỉ quản trị viên mới làm được việc này");
      auto j = parseJson(req.body);
      if (!j || !j->is_object()) return Response::error(400, "bad_request", "nội dung yêu cầu phải là một đối tượng JSON");
      return fn(*j);
    };
  };
  router_.add("POST", "/admin/settings", admin([this](const Json& j) { return adminSetting(j); }));
  router_.add("POST", "/admin/broadcast", admin([this](const Json& j) { return adminBroadcast(j); }));
  router_.add("GET", "/admin/rooms/{id}/game-messages", authed([this](const Request& r, const UserRow& u, const PathIds& ids) {
                if (u.role != "admin") return Response::error(403, "forbidden", "chỉ quản trị viên mới làm được việc này");
                return adminGameMessages(r, ids[0]);
              }));
  router_.add("GET", "/admin/rooms/{id}/net", authed([this](const Request&, const UserRow& u, const PathIds& ids) {
                if (u.role != "admin") return Response::error(403, "forbidden", "chỉ quản trị viên mới làm được việc này");
                return adminRoomNet(ids[0]);
              }));
}

// The last network report of every member of an open room, in member
// order: each player's view of the others (ping, loss, level, and whether
// the path goes through the relay), for an administrator asked why a match
// lags. Reports live with the room; a member who left is not listed.
Response Community::adminRoomNet(int64_t roomID) {
  auto it = rooms_.find(roomID);
  if (it == rooms_.end()) return Response::error(404, "not_found", "không tìm thấy phòng");
  Json list = Json::array();
  for (const auto& m : it->second.room.Members) {
    auto r = it->second.net.find(m.UserID);
    if (r == it->second.net.end()) continue;
    list.push_back(Json{{"user_id", m.UserID},
                        {"username", m.Name},
                        {"at", formatRFC3339(Time::fromUnix(r->second.second))},
                        {"report", protocol::toJson(r->second.first)}});
  }
  return Response::ok(Json{{"room_id", roomID}, {"reports", std::move(list)}});
}

// What the game of a room told the server, oldest first, as its players'
// clients passed it on: the record of a match an administrator looks at
// when a result is disputed. A room's messages outlive the room.
Response Community::adminGameMessages(const Request& req, int64_t roomID) {
  int64_t after = 0;
  if (auto a = req.queryParam("after"); a && !a->empty()) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(a->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0) return Response::error(400, "bad_request", "tham số after không hợp lệ");
    after = v;
  }
  auto st = db_->prepare(
      "SELECT game_messages.id, game_messages.user_id, users.username, game_messages.flags, game_messages.data, "
      "game_messages.created_at FROM game_messages LEFT JOIN users ON users.id = game_messages.user_id "
      "WHERE game_messages.room_id = ? AND game_messages.id > ? ORDER BY game_messages.id LIMIT ?",
      {roomID, after, static_cast<int64_t>(kGameMessagePage)});
  if (!st) return internalError(st.error());
  Json list = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row) return internalError(row.error());
    if (!*row) break;
    list.push_back(Json{{"id", st->integer(0)},
                        {"user_id", st->integer(1)},
                        {"username", st->text(2)},
                        {"flags", st->integer(3)},
                        {"data", st->text(4)},
                        {"created_at", formatRFC3339(Time::fromUnix(st->integer(5)))}});
  }
  return Response::ok(Json{{"room_id", roomID}, {"messages", std::move(list)}});
}

Response Community::adminSetting(const Json& j) {
  if (!j.contains("key") || !j["key"].is_string() || !j.contains("value") || !j["value"].is_string()) {
    return Response::error(400, "bad_request", "cần \"key\" và \"value\" dạng chữ");
  }
  std::string key = j["key"].get<std::string>();
  std::string value = j["value"].get<std::string>();
  if (auto r = setSettingLocked(key, value); !r) return internalError(r.error());
  // Tell the clients what changed for them.
  std::string announced;
  if (key.starts_with("client.")) {
    // Clients below the minimum must update before anything else and are
    // told so with the record; the others check on their own.
    std::string min = setting("client.min_version", "");
    hub_.sendEach([&](const std::string& v) {
      if (!min.empty() && !v.empty() && version::Less(v, min)) return protocol::NewWS("force_update", updateFor(v));
      return protocol::NewWS("update_check");
    });
    announced = "update_check";
  } else if (key.starts_with("features.")) {
    Json f = Json::object();
    for (const auto& [name, on] : features()) f[name] = on;
    hub_.sendAll(protocol::NewWS("features", f));
    announced = "features";
  } else if (key.starts_with("ui.")) {
    hub_.sendAll(protocol::NewWS("ui_changed", Json{{"version", setting("ui.version", "1")}}));
    announced = "ui_changed";
  } else if (key == "motd") {
    hub_.sendAll(protocol::NewWS("notice", protocol::Notice{.Level = "info", .Message = value}));
    announced = "notice";
  } else if (key.starts_with("manifest.aoe1.")) {
    if (auto m = manifestFor("aoe1")) {
      hub_.sendAll(protocol::NewWS("game_update", *m));
      announced = "game_update";
    }
  }
  return Response::ok(Json{{"key", key}, {"value", value}, {"announced", announced}});
}

Response Community::adminBroadcast(const Json& j) {
  if (!j.contains("type") || !j["type"].is_string() || !messageType(j["type"].get<std::string>())) {
    return Response::error(400, "bad_request", "\"type\" phải là tên loại tin nhắn (chữ thường, số, gạch dưới)");
  }
  std::string type = j["type"].get<std::string>();
  protocol::WSMessage msg = j.contains("data") ? protocol::NewWS(type, j["data"]) : protocol::NewWS(type);
  if (!j.contains("user_id")) {
    if (type == "kick") return Response::error(400, "bad_request", "\"kick\" cần \"user_id\"");
    hub_.sendAll(msg);
    return Response::ok(Json{{"type", type}});
  }
  if (!j["user_id"].is_number_integer()) return Response::error(400, "bad_request", "\"user_id\" phải là số");
  int64_t userID = j["user_id"].get<int64_t>();
  if (!userByID(userID)) return Response::error(404, "not_found", "không có người dùng này");
  if (type == "kick") {
    // A kicked user's sessions end on the server too, so the client that
    // comes back must log in again.
    leaveChannelLocked(userID);
    if (auto r = db_->run("DELETE FROM sessions WHERE user_id = ?", {userID}); !r) return internalError(r.error());
  }
  hub_.sendTo({userID}, msg);
  return Response::ok(Json{{"type", type}, {"user_id", userID}});
}

}  // namespace vln::devserver
