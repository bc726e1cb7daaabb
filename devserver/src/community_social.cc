// The page's own endpoints: friends, player search and profiles, private
// messages, the leaderboard, reports, the page configuration and sponsor
// impressions. Their records are plain JSON objects that only the page
// reads, so they are built here rather than in the shared records.
#include <algorithm>
#include <chrono>
#include <fmt/format.h>

#include "base/encoding.h"
#include "base/log.h"
#include "community.h"

namespace vln::devserver {

namespace {

// Private chats are one scope per pair, the smaller id first, so both sides
// name the same history.
std::string dmScope(int64_t a, int64_t b) { return fmt::format("dm:{}:{}", std::min(a, b), std::max(a, b)); }

// A LIKE pattern that matches the text literally anywhere.
std::string likeContains(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::expected<Json, Response> objectBody(const Request& req) {
  auto j = parseJson(req.body);
  if (!j) return std::unexpected(Response::error(400, "bad_json", "nội dung yêu cầu không phải JSON hợp lệ"));
  if (!j->is_object()) {
    return std::unexpected(Response::error(400, "bad_request", "nội dung yêu cầu phải là một đối tượng JSON"));
  }
  return *j;
}

Response badRequest() { return Response::error(400, "bad_request", "dữ liệu yêu cầu không hợp lệ"); }

}  // namespace

void Community::socialRoutes() {
  router_.add("GET", "/friends", authed([this](const Request&, const UserRow& u, const PathIds&) { return friends(u); }));
  router_.add("POST", "/friends/{id}",
              authed([this](const Request&, const UserRow& u, const PathIds& ids) { return addFriend(u, ids[0]); }));
  router_.add("DELETE", "/friends/{id}",
              authed([this](const Request&, const UserRow& u, const PathIds& ids) { return removeFriend(u, ids[0]); }));
  router_.add("GET", "/users/search",
              authed([this](const Request& r, const UserRow& u, const PathIds&) { return searchUsers(r, u); }));
  router_.add("GET", "/users/{id}", authed([this](const Request&, const UserRow& u, const PathIds& ids) { return profile(u, ids[0]); }));
  router_.add("GET", "/chat/dm/{id}",
              authed([this](const Request& r, const UserRow& u, const PathIds& ids) { return dmHistory(r, u, ids[0]); }));
  router_.add("POST", "/chat/dm/{id}",
              authed([this](const Request& r, const UserRow& u, const PathIds& ids) { return dmSend(r, u, ids[0]); }));
  router_.add("GET", "/leaderboard", authed([this](const Request& r, const UserRow&, const PathIds&) { return leaderboard(r); }));
  router_.add("POST", "/reports", authed([this](const Request& r, const UserRow& u, const PathIds&) { return report(r, u); }));
  // The login screen shows sponsor placements too, so the page configuration
  // needs no session.
  router_.add("GET", "/ui", [this](const Request&, const PathIds&) { return uiConfig(); });
  router_.add("POST", "/ads/seen", [this](const Request& r, const PathIds&) { return adsSeen(r); });
}

Result<std::string> Community::relation(int64_t a, int64_t b) {
  auto st = db_->prepare("SELECT from_id, accepted FROM friendships WHERE (from_id = ? AND to_id = ?) OR (from_id = ? AND to_id = ?)",
                         {a, b, b, a});
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::string();
  if (st->integer(1) != 0) return std::string("friend");
  return std::string(st->integer(0) == a ? "outgoing" : "incoming");
}

int64_t Community::rankOf(const UserRow& u) {
  if (u.wins + u.losses == 0) return 0;
  auto st = db_->prepare("SELECT COUNT(*) FROM users WHERE wins + losses > 0 AND (rating > ? OR (rating = ? AND id < ?))",
                         {u.rating, u.rating, u.id});
  if (!st || !st->step().value_or(false)) return 0;
  return st->integer(0) + 1;
}

Response Community::friends(const UserRow& u) {
  auto st = db_->prepare(
      "SELECT users.id, users.display_name, users.rating, f.from_id, f.accepted FROM friendships f JOIN users ON users.id = "
      "CASE WHEN f.from_id = ? THEN f.to_id ELSE f.from_id END WHERE f.from_id = ? OR f.to_id = ? ORDER BY users.display_name",
      {u.id, u.id, u.id});
  if (!st) return internalError(st.error());
  Json list = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row) return internalError(row.error());
    if (!*row) break;
    int64_t other = st->integer(0);
    std::string status = st->integer(4) != 0 ? "friend" : (st->integer(3) == u.id ? "outgoing" : "incoming");
    Json e = Json::object();
    e["user_id"] = other;
    e["name"] = st->text(1);
    e["status"] = status;
    e["online"] = hub_.connections(other) > 0;
    bool playing = false;
    if (auto r = userRoom_.find(other); r != userRoom_.end()) {
      const auto& room = rooms_.at(r->second).room;
      playing = room.Status == "playing";
      e["playing"] = playing;
      e["room"] = room.Name;
    } else {
      e["playing"] = false;
    }
    if (auto m = members_.find(other); m != members_.end()) {
      if (auto ch = channel(m->second.channelID)) e["channel"] = ch->Name;
    }
    e["rating"] = st->integer(2);
    list.push_back(std::move(e));
  }
  return Response::ok(list);
}

Response Community::addFriend(const UserRow& u, int64_t other) {
  if (other == u.id) return Response::error(400, "bad_request", "không thể tự kết bạn với chính mình");
  if (!userByID(other)) return Response::error(404, "not_found", "không tìm thấy người chơi");
  auto rel = relation(u.id, other);
  if (!rel) return internalError(rel.error());
  if (*rel == "incoming") {
    auto r = db_->run("UPDATE friendships SET accepted = 1 WHERE from_id = ? AND to_id = ?", {other, u.id});
    if (!r) return internalError(r.error());
  } else if (rel->empty()) {
    auto r = db_->run("INSERT INTO friendships (from_id, to_id, accepted, created_at) VALUES (?, ?, 0, ?)", {u.id, other, nowUnix()});
    if (!r) return internalError(r.error());
  }
  hub_.sendTo({u.id, other}, protocol::NewWS("friends", Json::object({{"user_id", u.id}})));
  return Response::ok(Json::object({{"ok", true}}));
}

Response Community::removeFriend(const UserRow& u, int64_t other) {
  auto r = db_->run("DELETE FROM friendships WHERE (from_id = ? AND to_id = ?) OR (from_id = ? AND to_id = ?)", {u.id, other, other, u.id});
  if (!r) return internalError(r.error());
  if (*r > 0) hub_.sendTo({u.id, other}, protocol::NewWS("friends", Json::object({{"user_id", u.id}})));
  return Response::ok(Json::object({{"ok", true}}));
}

Response Community::searchUsers(const Request& req, const UserRow& u) {
  std::string q = trim(req.queryParam("q").value_or(""));
  Json hits = Json::array();
  if (characters(q) < 2) return Response::ok(hits);
  if (characters(q) > 32) return badRequest();
  auto st = db_->prepare(
      "SELECT id, display_name, rating FROM users WHERE id <> ? AND banned = 0 AND (username LIKE ? ESCAPE '\\' OR "
      "display_name LIKE ? ESCAPE '\\') ORDER BY display_name LIMIT 20",
      {u.id, likeContains(q), likeContains(q)});
  if (!st) return internalError(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return internalError(row.error());
    if (!*row) break;
    hits.push_back(Json::object({{"user_id", st->integer(0)}, {"name", st->text(1)}, {"rating", st->integer(2)}}));
  }
  return Response::ok(hits);
}

Response Community::profile(const UserRow& u, int64_t other) {
  settleMatches();
  auto p = userByID(other);
  if (!p) return Response::error(404, "not_found", "không tìm thấy người chơi");
  auto rel = other == u.id ? Result<std::string>(std::string()) : relation(u.id, other);
  if (!rel) return internalError(rel.error());
  Json j = Json::object();
  j["user_id"] = p->id;
  j["name"] = p->displayName;
  j["online"] = hub_.connections(p->id) > 0;
  j["role"] = p->role;
  j["created_at"] = timeToJson(Time::fromUnix(p->createdAt));
  j["friend"] = *rel;
  j["stats"] = Json::object({{"rating", p->rating},
                             {"rank", rankOf(*p)},
                             {"wins", p->wins},
                             {"losses", p->losses},
                             {"games", p->wins + p->losses}});
  auto recent = recentMatches(p->id, u.id, 10);
  if (!recent) return internalError(recent.error());
  j["recent"] = std::move(*recent);
  return Response::ok(j);
}

Response Community::dmHistory(const Request& req, const UserRow& u, int64_t other) {
  auto rel = relation(u.id, other);
  if (!rel) return internalError(rel.error());
  if (*rel != "friend") return Response::error(403, "forbidden", "chỉ bạn bè mới nhắn riêng được cho nhau");
  return chatHistoryOf(req, dmScope(u.id, other));
}

Response Community::dmSend(const Request& req, const UserRow& u, int64_t other) {
  auto j = objectBody(req);
  if (!j) return j.error();
  protocol::ChatSendRequest body;
  if (!protocol::fromJson(*j, body)) return badRequest();
  auto rel = relation(u.id, other);
  if (!rel) return internalError(rel.error());
  if (*rel != "friend") return Response::error(403, "forbidden", "chỉ bạn bè mới nhắn riêng được cho nhau");
  std::string text = trim(body.Text);
  if (text.empty()) return Response::error(400, "bad_request", "tin nhắn trống");
  if (characters(text) > kChatLimit) return Response::error(400, "bad_request", "tin nhắn dài quá 300 ký tự");
  auto msg = storeChat(u, dmScope(u.id, other), text);
  if (!msg) return internalError(msg.error());
  hub_.sendTo({u.id, other}, protocol::NewWS("chat", *msg));
  return Response::ok(protocol::toJson(*msg));
}

Response Community::leaderboard(const Request& req) {
  settleMatches();
  int64_t limit = 100;
  if (auto l = req.queryParam("limit"); l && !l->empty()) {
    char* end = nullptr;
    long long v = std::strtoll(l->c_str(), &end, 10);
    if (*end != '\0' || v < 1) return badRequest();
    limit = std::min<int64_t>(v, 100);
  }
  auto st = db_->prepare(
      "SELECT id, display_name, rating, wins, losses FROM users WHERE wins + losses > 0 AND banned = 0 ORDER BY rating DESC, id "
      "LIMIT ?",
      {limit});
  if (!st) return internalError(st.error());
  Json rows = Json::array();
  for (int64_t rank = 1;; ++rank) {
    auto row = st->step();
    if (!row) return internalError(row.error());
    if (!*row) break;
    rows.push_back(Json::object({{"rank", rank},
                                 {"user_id", st->integer(0)},
                                 {"name", st->text(1)},
                                 {"rating", st->integer(2)},
                                 {"wins", st->integer(3)},
                                 {"losses", st->integer(4)},
                                 {"games", st->integer(3) + st->integer(4)}}));
  }
  return Response::ok(rows);
}

Response Community::report(const Request& req, const UserRow& u) {
  auto j = objectBody(req);
  if (!j) return j.error();
  const Json& b = *j;
  auto userID = b.find("user_id");
  auto reason = b.find("reason");
  if (userID == b.end() || !userID->is_number_integer() || reason == b.end() || !reason->is_string()) return badRequest();
  static const std::vector<std::string> kReasons = {"cheat", "abuse", "afk", "other"};
  std::string why = reason->get<std::string>();
  if (std::find(kReasons.begin(), kReasons.end(), why) == kReasons.end()) return badRequest();
  std::string detail;
  if (auto d = b.find("detail"); d != b.end() && !d->is_null()) {
    if (!d->is_string()) return badRequest();
    detail = trim(d->get<std::string>());
  }
  if (characters(detail) > 300) return Response::error(400, "bad_request", "chi tiết dài quá 300 ký tự");
  int64_t matchID = 0;
  if (auto m = b.find("match_id"); m != b.end() && !m->is_null()) {
    if (!m->is_number_integer()) return badRequest();
    matchID = m->get<int64_t>();
  }
  int64_t target = userID->get<int64_t>();
  if (target == u.id) return Response::error(400, "bad_request", "không thể tự tố cáo chính mình");
  if (!userByID(target)) return Response::error(404, "not_found", "không tìm thấy người chơi");
  auto r = db_->run("INSERT INTO reports (reporter_id, user_id, reason, detail, match_id, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                    {u.id, target, why, detail, matchID, nowUnix()});
  if (!r) return internalError(r.error());
  return Response::ok(Json::object({{"ok", true}}));
}

Response Community::uiConfig() {
  protocol::UIConfig cfg;
  cfg.Version = setting("ui.version", "1");
  // The page's settings, each from "ui.<key>" when set.
  for (const auto& [key, fallback] : std::vector<std::pair<std::string, std::string>>{
           {"popup_delay_sec", ""}, {"net_poll_sec", ""}, {"ad_rotate_sec", ""}, {"music", ""},
           {"match_auto_confirm_min", "15"}}) {
    if (auto v = setting("ui." + key, fallback); !v.empty()) cfg.Config[key] = v;
  }
  // A layout of blocks and tabs, kept as the JSON an admin stored.
  if (auto layout = setting("ui.layout", ""); !layout.empty()) {
    if (auto j = parseJson(layout)) cfg.Layout = *j;
  }
  auto st = db_->prepare(
      "SELECT id, placement, kind, title, body, image, cta, link, weight, items, channels, starts_at, ends_at, daily_cap "
      "FROM ads WHERE enabled = 1 ORDER BY id");
  if (!st) return internalError(st.error());
  // Lists stored as JSON text; an unreadable one counts as empty.
  auto texts = [](const std::string& json) {
    std::vector<std::string> out;
    auto j = parseJson(json);
    if (!j || !j->is_array()) return out;
    for (const auto& v : *j) {
      if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
  };
  for (;;) {
    auto row = st->step();
    if (!row) return internalError(row.error());
    if (!*row) break;
    std::string image = st->text(5);
    if (image.starts_with("/")) image = opts_.publicURL + image;
    protocol::UIAd ad{.ID = st->integer(0),
                      .Placement = st->text(1),
                      .Kind = st->text(2),
                      .Title = st->text(3),
                      .Body = st->text(4),
                      .Image = image,
                      .CTA = st->text(6),
                      .HasLink = !st->text(7).empty(),
                      .Items = texts(st->text(9)),
                      .Weight = st->integer(8),
                      .StartsAt = {},
                      .EndsAt = {},
                      .DailyCap = st->integer(13),
                      .Channels = texts(st->text(10))};
    if (st->integer(11) > 0) ad.StartsAt = Time::fromUnix(st->integer(11));
    if (st->integer(12) > 0) ad.EndsAt = Time::fromUnix(st->integer(12));
    cfg.Ads.push_back(std::move(ad));
  }
  // A UI bundle published with "vln-devserver publish ui".
  if (auto v = setting("ui.bundle.version", ""); !v.empty()) {
    cfg.Bundle = protocol::UIBundle{.Version = v,
                                    .MinApp = setting("ui.bundle.min_app", ""),
                                    .URL = opts_.publicURL + setting("ui.bundle.url", ""),
                                    .SHA256 = setting("ui.bundle.sha256", ""),
                                    .Size = std::atoll(setting("ui.bundle.size", "0").c_str()),
                                    .Policy = setting("ui.bundle.policy", "")};
  }
  return Response::ok(protocol::toJson(cfg));
}

// Sent without a session (the login screen shows sponsors too), so the
// only name of the sender is its address: an address counts each entry
// once per interval however often it reports it, and may report only so
// often.
Response Community::adsSeen(const Request& req) {
  const std::string who = addressKey(req.remote);
  if (auto wait = adsSeenLimiter_.take(who); wait.count() > 0) return rateLimited(wait, "bạn đã gửi lượt xem");
  auto j = objectBody(req);
  if (!j) return j.error();
  auto ids = j->find("ids");
  if (ids == j->end() || !ids->is_array() || ids->size() > 50) return badRequest();
  for (const auto& id : *ids) {
    if (!id.is_number_integer()) return badRequest();
  }
  for (const auto& v : *ids) {
    int64_t id = v.get<int64_t>();
    if (!adsSeen_.due(who, id)) continue;
    auto r = db_->run("UPDATE ads SET seen = seen + 1 WHERE id = ?", {id});
    if (!r) return internalError(r.error());
    // Only entries that exist are remembered.
    if (*r > 0) adsSeen_.mark(who, id);
  }
  return Response::ok(Json::object({{"ok", true}}));
}

namespace {

std::string htmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

Response htmlPage(int status, const std::string& body) {
  Response r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  r.body = "<!doctype html><html lang=\"vi\"><meta charset=\"utf-8\"><title>Zera Velmora</title>" + body + "</html>";
  return r;
}

}  // namespace

// The client's "Đăng ký" link opens this page: a player of the dev server
// signs up here, as on the community's real website.
Response Community::website() {
  return htmlPage(200,
                  "<h1>Zera Velmora</h1><p>Máy chủ phát triển và thử nghiệm.</p>"
                  "<h2 id=\"signup\">Đăng ký</h2>"
                  "<form method=\"post\" action=\"/signup\">"
                  "<p><label>Tên đăng nhập <input name=\"username\" maxlength=\"32\" required></label></p>"
                  "<p><label>Mật khẩu (ít nhất 8 ký tự) <input name=\"password\" type=\"password\" minlength=\"8\" required></label></p>"
                  "<p><button type=\"submit\">Tạo tài khoản</button></p></form>"
                  "<h2 id=\"support\">Hỗ trợ</h2><p>Đây là máy chủ thử, không có bộ phận hỗ trợ.</p>");
}

Response Community::signup(const Request& req) {
  if (req.body.size() > 4096) return htmlPage(413, "<h1>Chưa tạo được tài khoản</h1><p>Biểu mẫu quá dài.</p>");
  std::string name = queryValue(req.body, "username").value_or("");
  std::string password = queryValue(req.body, "password").value_or("");
  auto back = "<p><a href=\"/#signup\">Quay lại</a></p>";
  if (password.empty()) return htmlPage(400, "<h1>Chưa tạo được tài khoản</h1><p>Hãy nhập mật khẩu.</p>" + std::string(back));
  auto made = addUser(name, false, password);
  if (!made) {
    return htmlPage(400, "<h1>Chưa tạo được tài khoản</h1><p>" + htmlText(made.error().text()) + "</p>" + back);
  }
  log::printf("signup: {}", name);
  return htmlPage(200, "<h1>Đã tạo tài khoản " + htmlText(name) +
                           "</h1><p>Hãy quay lại Zera Velmora và đăng nhập bằng tên và mật khẩu này.</p>");
}

Response Community::adClick(int64_t adID) {
  auto st = db_->prepare("SELECT link FROM ads WHERE id = ?", {adID});
  if (!st) return internalError(st.error());
  auto row = st->step();
  if (!row) return internalError(row.error());
  if (!*row || st->text(0).empty()) return Response::error(404, "not_found", "không tìm thấy");
  std::string link = st->text(0);
  // Only web addresses: the link is opened in the user's browser.
  if (link.starts_with("/")) link = opts_.publicURL + link;
  if (!link.starts_with("https://") && !link.starts_with("http://")) return Response::error(404, "not_found", "không tìm thấy");
  if (auto r = db_->run("UPDATE ads SET clicks = clicks + 1 WHERE id = ?", {adID}); !r) return internalError(r.error());
  Response r;
  r.status = 302;
  r.contentType = "text/plain; charset=utf-8";
  r.headers.emplace_back("Location", link);
  return r;
}

}  // namespace vln::devserver
