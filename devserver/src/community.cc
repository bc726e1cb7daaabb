#include "community.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <chrono>
#include <exception>
#include <fmt/format.h>

#include "auth.h"
#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errorf.h"
#include "base/log.h"
#include "songs.h"
#include "protocol/version.h"

namespace vln::devserver {

// Small helpers shared by the community's source files (community.h).
int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

size_t characters(std::string_view s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The answer to a failure of our own (storage): logged, and a plain 500.
Response internalError(const Error& e) {
  log::printf("devserver: {}", e.text());
  return Response::error(500, "internal", "lỗi máy chủ nội bộ");
}

Response rateLimited(std::chrono::milliseconds wait, std::string_view what) {
  int64_t seconds = std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
  Response r = Response::error(429, "rate_limited", fmt::format("{} quá nhiều lần, hãy thử lại sau {} giây", what, seconds));
  r.headers.emplace_back("Retry-After", std::to_string(seconds));
  return r;
}

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRoot = "/api/v1";
constexpr int64_t kSessionSeconds = 30 * 24 * 3600;
constexpr int64_t kCredentialSeconds = 2 * 3600;
constexpr size_t kChatPage = 50;

Response okEmpty() { return Response::ok(Json::object({{"ok", true}})); }

// Lets a held mutex go for a scope and takes it back at its end: the slow
// steps of handlers that are called with the community's lock held.
class Unlocked {
 public:
  explicit Unlocked(std::mutex& mu) : mu_(mu) { mu_.unlock(); }
  ~Unlocked() { mu_.lock(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

 private:
  std::mutex& mu_;
};

// Body of a request as a record: malformed JSON, a value that is not an
// object and wrong-typed fields are all the client's fault.
template <protocol::Record T>
std::expected<T, Response> readBody(const Request& req) {
  auto j = parseJson(req.body);
  if (!j) return std::unexpected(Response::error(400, "bad_json", "nội dung yêu cầu không phải JSON hợp lệ"));
  if (!j->is_object()) {
    return std::unexpected(Response::error(400, "bad_request", "nội dung yêu cầu phải là một đối tượng JSON"));
  }
  T out;
  if (auto st = protocol::fromJson(*j, out); !st) {
    return std::unexpected(Response::error(400, "bad_request", "dữ liệu yêu cầu không hợp lệ"));
  }
  return out;
}

bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

protocol::User toUser(const UserRow& u) {
  return protocol::User{.ID = u.id,
                        .Username = u.username,
                        .DisplayName = u.displayName,
                        .Role = u.role,
                        .CreatedAt = Time::fromUnix(u.createdAt)};
}

std::string roomScope(int64_t roomID) { return fmt::format("room:{}", roomID); }

constexpr std::string_view kUserSelect =
    "SELECT users.id, users.username, users.display_name, users.role, users.banned, users.rating, users.created_at, "
    "users.wins, users.losses FROM users";

UserRow readUser(const Stmt& s) {
  return UserRow{.id = s.integer(0),
                 .username = s.text(1),
                 .displayName = s.text(2),
                 .role = s.text(3),
                 .banned = s.integer(4) != 0,
                 .rating = s.integer(5),
                 .createdAt = s.integer(6),
                 .wins = s.integer(7),
                 .losses = s.integer(8)};
}

protocol::ChatMessage readChat(const Stmt& s) {
  return protocol::ChatMessage{.ID = s.integer(0),
                               .Scope = s.text(1),
                               .UserID = s.integer(2),
                               .Name = s.text(3),
                               .Role = s.text(4),
                               .Text = s.text(5),
                               .CreatedAt = Time::fromUnix(s.integer(6))};
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and seeding

Community::Community(Options opts, std::unique_ptr<Db> db)
    : opts_(std::move(opts)),
      loginLimiter_(opts_.loginLimit, opts_.clock ? *opts_.clock : real_clock()),
      adsSeenLimiter_(opts_.adsSeenLimit, opts_.clock ? *opts_.clock : real_clock()),
      adsSeen_(opts_.adsSeenInterval, opts_.clock ? *opts_.clock : real_clock()),
      db_(std::move(db)) {
  routes();
}

void Community::slowStep(std::string_view step) const {
  if (opts_.onSlowStep) opts_.onSlowStep(step);
}

Result<std::unique_ptr<Community>> Community::open(Options opts) {
  std::error_code ec;
  std::filesystem::create_directories(opts.dataDir, ec);
  if (ec) return fail(fmt::format("create {}: {}", opts.dataDir.string(), ec.message()));
  std::filesystem::permissions(opts.dataDir, std::filesystem::perms::owner_all, ec);
  auto db = Db::open(opts.dataDir / "devserver.db");
  if (!db) return fail(db.error());
  std::unique_ptr<Community> c(new Community(std::move(opts), std::move(*db)));
  auto dummy = auth::generatePassword();
  if (!dummy) return fail(dummy.error());
  auto dummyHash = auth::hashPassword(*dummy);
  if (!dummyHash) return fail(dummyHash.error());
  c->dummyHash_ = *dummyHash;
  if (auto st = c->seed(); !st) return fail(st.error());
  if (auto st = c->continueRoomIDs(); !st) return fail(st.error());
  if (auto st = c->startOverlay(); !st) return fail(st.error());
  if (auto st = c->startSoftEther(); !st) return fail(st.error());
  return c;
}

// Rooms live in memory, but their game messages and matches are stored by
// room id: a restarted server numbers its rooms after every id already on
// record, so a new room never shares its id with an old one's messages.
Status Community::continueRoomIDs() {
  std::lock_guard lock(mu_);
  auto st = db_->prepare(
      "SELECT MAX(id) FROM (SELECT MAX(room_id) AS id FROM game_messages UNION ALL SELECT MAX(room_id) FROM matches)");
  if (!st) return fail(st.error());
  if (auto r = st->step(); !r) return fail(r.error());
  nextRoomID_ = st->integer(0) + 1;
  return {};
}

Status Community::startOverlay() {
  if (!opts_.overlay) return {};
  auto o = Overlay::open(opts_.dataDir / "nebula", *opts_.overlay);
  if (!o) return fail(o.error());
  overlay_ = std::move(*o);
  if (!opts_.overlay->lighthouses) return {};
  std::vector<OverlayChannel> chans;
  {
    std::lock_guard lock(mu_);
    // SoftEther channels have no lighthouse.
    auto st = db_->prepare("SELECT id, code, subnet FROM channels WHERE vpn != 'softether' ORDER BY id");
    if (!st) return fail(st.error());
    while (true) {
      auto r = st->step();
      if (!r) return fail(r.error());
      if (!*r) break;
      chans.push_back(OverlayChannel{.id = st->integer(0), .code = st->text(1), .subnet = st->text(2)});
    }
  }
  for (const auto& ch : chans) {
    if (auto st = overlay_->startLighthouse(ch); !st) return fail(st.error());
  }
  return {};
}

Status Community::startSoftEther() {
  if (!opts_.softether) return {};
  SoftEtherOptions so = *opts_.softether;
  std::vector<std::string> hubs;
  {
    std::lock_guard lock(mu_);
    if (so.adminPassword.empty()) so.adminPassword = setting("softether.admin_password", "");
    auto st = db_->prepare("SELECT code FROM channels WHERE vpn = 'softether' ORDER BY id");
    if (!st) return fail(st.error());
    while (true) {
      auto r = st->step();
      if (!r) return fail(r.error());
      if (!*r) break;
      hubs.push_back(st->text(0));
    }
  }
  auto h = SoftEtherHubs::open(opts_.dataDir / "softether", std::move(so));
  if (!h) return fail(h.error());
  softether_ = std::move(*h);
  for (const auto& hub : hubs) {
    if (auto st = softether_->prepareHub(hub); !st) return fail(errors::errorf("softether hub {}: {}", hub, st.error()));
  }
  return {};
}

Status Community::seed() {
  std::unique_lock lock(mu_);
  auto noUsers = [this]() -> Result<bool> {
    auto st = db_->prepare("SELECT COUNT(*) FROM users");
    if (!st) return fail(st.error());
    if (auto r = st->step(); !r) return fail(r.error());
    return st->integer(0) == 0;
  };
  auto fresh = noUsers();
  if (!fresh) return fail(fresh.error());
  auto ch = db_->prepare("SELECT COUNT(*) FROM channels");
  if (!ch) return fail(ch.error());
  if (auto r = ch->step(); !r) return fail(r.error());
  if (ch->integer(0) == 0) {
    struct Seed {
      const char* code;
      const char* name;
      const char* subnet;
      const char* vpn;
    };
    // One channel of each kind of network: the overlay (or "noop" without
    // --nebula) and a SoftEther hub (or "noop" without --softether).
    for (const Seed& s : {Seed{"aoe1-vn1", "Kênh 1 — Đế chế", "10.77.1.0/24", ""},
                          Seed{"aoe1-vn2", "Kênh 2 — Đế chế", "10.77.2.0/24", ""},
                          Seed{"aoe1-vn3", "Kênh 3 — Đế chế (SoftEther)", "10.77.3.0/24", "softether"}}) {
      auto r = db_->run(
          "INSERT INTO channels (code, name, game, max_players, enabled, min_manifest, subnet, vpn) VALUES (?, ?, "
          "'aoe1', 200, 1, 0, ?, ?)",
          {std::string(s.code), std::string(s.name), std::string(s.subnet), std::string(s.vpn)});
      if (!r) return fail(r.error());
    }
  }
  if (!*fresh) return {};
  // The accounts' passwords are hashed before the lock is taken again.
  lock.unlock();
  std::vector<SeedAccount> told;
  std::vector<std::string> hashes;
  for (const auto& [name, role] :
       {std::pair{"admin", "admin"}, std::pair{"player1", "player"}, std::pair{"player2", "player"}}) {
    auto pw = auth::generatePassword();
    if (!pw) return fail(pw.error());
    slowStep("hash");
    auto hash = auth::hashPassword(*pw);
    if (!hash) return fail(hash.error());
    told.push_back(SeedAccount{name, role, *pw});
    hashes.push_back(*hash);
  }
  lock.lock();
  // All of a first start's data or none of it: a start that fails half way
  // leaves the next one a fresh database to seed again (without duplicate
  // sponsor entries), and passwords are told only once the accounts exist.
  if (auto r = db_->run("BEGIN IMMEDIATE"); !r) return fail(r.error());
  // Accounts made meanwhile (another process on the same data) mean the
  // database is not fresh after all.
  auto stillFresh = noUsers();
  if (!stillFresh || !*stillFresh) {
    (void)db_->run("ROLLBACK");
    return stillFresh ? Status{} : fail(stillFresh.error());
  }
  auto seeded = [&]() -> Status {
    if (auto st = seedPage(); !st) return st;
    for (size_t i = 0; i < told.size(); ++i) {
      const SeedAccount& a = told[i];
      auto r = db_->run("INSERT INTO users (username, display_name, role, password_hash, created_at) VALUES (?, ?, ?, ?, ?)",
                        {a.username, a.username, a.role, hashes[i], nowUnix()});
      if (!r) return fail(r.error());
    }
    if (auto r = db_->run("COMMIT"); !r) return fail(r.error());
    return {};
  }();
  if (!seeded) {
    (void)db_->run("ROLLBACK");
    return seeded;
  }
  lock.unlock();
  for (const auto& s : told) {
    if (opts_.onSeed) opts_.onSeed(s);
  }
  return {};
}

// The page configuration of a new server: a sponsor entry of every kind in
// every placement (one limited to a channel, one timed, a popup with a
// daily cap), page settings, and a song list whose tunes the server serves
// by digest.
Status Community::seedPage() {
  struct Ad {
    std::string placement, kind, title, body, cta, link;
    Json items = Json::array();
    Json channels = Json::array();
    int64_t weight = 1, startsAt = 0, endsAt = 0, dailyCap = 0;
  };
  const int64_t now = nowUnix();
  auto ad = [](std::string placement, std::string kind, std::string title, std::string body, std::string cta,
               std::string link) {
    Ad a;
    a.placement = std::move(placement);
    a.kind = std::move(kind);
    a.title = std::move(title);
    a.body = std::move(body);
    a.cta = std::move(cta);
    a.link = std::move(link);
    return a;
  };
  std::vector<Ad> ads = {
      ad("login", "banner", "Giải đấu mùa đông", "Đăng ký đội trước ngày 20", "Đăng ký", "/"),
      ad("lobby-top", "banner", "Cộng đồng Đế chế", "Tối thứ Bảy: giao hữu 4 đấu 4", "Tham gia", "/"),
      ad("lobby-top", "banner", "Kênh 2 có bản đồ mới", "Chỉ hiện ở kênh 2", "", ""),
      ad("lobby-side", "card", "Máy chủ phát triển", "Dữ liệu ở đây chỉ dùng để thử.", "Xem", "/"),
      ad("lobby-side", "button", "Ủng hộ máy chủ", "", "Ủng hộ", "/#support"),
      ad("room", "card", "Mẹo", "Bản đồ nhỏ cho trận nhanh, bản đồ lớn cho trận dài.", "", ""),
      ad("result", "card", "Trận hay!", "Xem bảng xếp hạng tuần này.", "Xem", "/"),
      ad("ticker", "ticker", "Tin mới", "Máy chủ phát triển: dữ liệu có thể bị xoá bất cứ lúc nào", "", ""),
      ad("settings", "links", "Liên kết", "", "", "/"),
      ad("popup", "card", "Chào mừng đến máy chủ phát triển",
         "Đây là máy chủ để thử: hãy mời bạn bè vào kênh và tạo phòng.", "Xem", "/"),
  };
  ads[2].channels = Json::array({"aoe1-vn2"});
  ads[7].startsAt = now;
  ads[7].endsAt = now + 30 * 24 * 3600;
  ads[8].items = Json::array({"Diễn đàn", "Hướng dẫn", "Luật chơi"});
  ads[9].dailyCap = 1;
  for (const Ad& a : ads) {
    auto r = db_->run(
        "INSERT INTO ads (placement, kind, title, body, cta, link, weight, items, channels, starts_at, ends_at, daily_cap) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {a.placement, a.kind, a.title, a.body, a.cta, a.link, a.weight, a.items.dump(), a.channels.dump(), a.startsAt,
         a.endsAt, a.dailyCap});
    if (!r) return fail(r.error());
  }
  Json music = Json::array();
  for (const auto& song : demoSongs()) {
    auto stored = storeBytes(song.wav);
    if (!stored) return fail(stored.error());
    music.push_back(Json{{"title", song.title}, {"url", "/files/" + stored->sha256}});
  }
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"ui.popup_delay_sec", "120"}, {"ui.net_poll_sec", "3"}, {"ui.ad_rotate_sec", "20"}, {"ui.music", music.dump()}}) {
    if (auto r = setSettingLocked(k, v); !r) return r;
  }
  return {};
}

Result<std::string> Community::addUser(const std::string& username, bool admin, std::optional<std::string> password) {
  std::string name = trim(username);
  if (name.empty() || characters(name) > 32 || hasControl(name) || name != username) {
    return fail("tên người dùng phải có 1 đến 32 ký tự, không có khoảng trắng ở đầu hay cuối");
  }
  if (!password) {
    auto pw = auth::generatePassword();
    if (!pw) return fail(pw.error());
    password = *pw;
  }
  if (password->size() < 8) return fail("mật khẩu phải có ít nhất 8 ký tự");
  // Hashed before the lock is taken; the name is checked after.
  slowStep("hash");
  auto hash = auth::hashPassword(*password);
  if (!hash) return fail(hash.error());
  std::lock_guard lock(mu_);
  auto exists = db_->prepare("SELECT 1 FROM users WHERE username = ?", {name});
  if (!exists) return fail(exists.error());
  auto found = exists->step();
  if (!found) return fail(found.error());
  if (*found) return fail(fmt::format("tên người dùng đã có: {}", name));
  auto r = db_->run("INSERT INTO users (username, display_name, role, password_hash, created_at) VALUES (?, ?, ?, ?, ?)",
                    {name, name, std::string(admin ? "admin" : "player"), *hash, nowUnix()});
  if (!r) return fail(r.error());
  return *password;
}

Status Community::setBanned(const std::string& username, bool banned) {
  std::lock_guard lock(mu_);
  auto r = db_->run("UPDATE users SET banned = ? WHERE username = ?", {int64_t{banned ? 1 : 0}, username});
  if (!r) return fail(r.error());
  if (*r == 0) return fail(fmt::format("không có người dùng {}", username));
  return {};
}

Status Community::setSetting(const std::string& key, const std::string& value) {
  std::lock_guard lock(mu_);
  return setSettingLocked(key, value);
}

Status Community::setSettingLocked(const std::string& key, const std::string& value) {
  auto r = db_->run("INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {key, value});
  if (!r) return fail(r.error());
  return {};
}

// ---------------------------------------------------------------------------
// Routing

Handler Community::authed(AuthedHandler fn) {
  return [this, fn = std::move(fn)](const Request& req, const PathIds& ids) -> Response {
    auto u = authenticate(req);
    if (!u) return u.error();
    return fn(req, *u, ids);
  };
}

void Community::routes() {
  router_.add("POST", "/auth/login", [this](const Request& r, const PathIds&) { return login(r); });
  router_.add("POST", "/auth/logout", authed([this](const Request& r, const UserRow& u, const PathIds&) { return logout(r, u); }));
  router_.add("GET", "/bootstrap", authed([this](const Request& r, const UserRow& u, const PathIds&) { return bootstrap(r, u); }));
  router_.add("GET", "/client/update", [this](const Request& r, const PathIds&) { return clientUpdate(r); });
  router_.add("GET", "/game/manifest", authed([this](const Request& r, const UserRow&, const PathIds&) { return gameManifest(r); }));
  router_.add("POST", "/channels/{id}/join",
              authed([this](const Request& r, const UserRow& u, const PathIds& ids) { return joinChannel(r, u, ids[0]); }));
  router_.add("POST", "/channels/leave", authed([this](const Request&, const UserRow& u, const PathIds&) { return leaveChannel(u); }));
  router_.add("GET", "/channels/{id}/rooms",
              authed([this](const Request&, const UserRow&, const PathIds& ids) { return listRooms(ids[0]); }));
  router_.add("POST", "/rooms", authed([this](const Request& r, const UserRow& u, const PathIds&) { return createRoom(r, u); }));
  router_.add("POST", "/rooms/{id}/join",
              authed([this](const Request& r, const UserRow& u, const PathIds& ids) { return joinRoom(r, u, ids[0]); }));
  router_.add("POST", "/rooms/leave", authed([this](const Request&, const UserRow& u, const PathIds&) { return leaveRoom(u); }));
  router_.add("POST", "/rooms/{id}/status",
              authed([this](const Request& r, const UserRow& u, const PathIds& ids) { return roomStatus(r, u, ids[0]); }));
  router_.add("POST", "/rooms/{id}/net",
              authed([this](const Request& r, const UserRow& u, const PathIds& ids) { return roomNet(r, u, ids[0]); }));
  router_.add("GET", "/chat/global",
              authed([this](const Request& r, const UserRow& u, const PathIds&) { return chatHistory(r, u, "global"); }));
  router_.add("POST", "/chat/global",
              authed([this](const Request& r, const UserRow& u, const PathIds&) { return chatSend(r, u, "global"); }));
  router_.add("GET", "/rooms/{id}/chat", authed([this](const Request& r, const UserRow& u, const PathIds& ids) {
                return chatHistory(r, u, roomScope(ids[0]));
              }));
  router_.add("POST", "/rooms/{id}/chat", authed([this](const Request& r, const UserRow& u, const PathIds& ids) {
                return chatSend(r, u, roomScope(ids[0]));
              }));
  router_.add("DELETE", "/admin/chat/{id}",
              authed([this](const Request&, const UserRow& u, const PathIds& ids) { return chatDelete(u, ids[0]); }));
  router_.add("POST", "/game-messages", authed([this](const Request& r, const UserRow& u, const PathIds&) { return gameMessage(r, u); }));
  socialRoutes();
  adminRoutes();
  matchRoutes();
}

Response Community::handle(const Request& req) {
  try {
    std::string_view path = req.path;
    if (req.method == "GET" && path.starts_with("/files/")) return download(path.substr(7));
    if (req.method == "POST" && path == "/signup") return signup(req);  // takes the lock itself
    if (req.method == "GET" && (path == "/" || path.starts_with("/r/"))) {
      std::lock_guard lock(mu_);
      if (path == "/") return website();
      auto segs = splitPath(path);
      std::string digits = segs.size() == 2 ? std::string(segs[1]) : std::string();
      char* end = nullptr;
      long long id = digits.empty() ? 0 : std::strtoll(digits.c_str(), &end, 10);
      if (id <= 0 || !end || *end != '\0') return Response::error(404, "not_found", "không tìm thấy");
      return adClick(id);
    }
    if (!path.starts_with(kRoot) || (path.size() > kRoot.size() && path[kRoot.size()] != '/')) {
      return Response::error(404, "not_found", "không tìm thấy");
    }
    if (req.body.size() > kBodyLimit) {
      return Response::error(413, "too_large", "nội dung yêu cầu quá lớn");
    }
    path.remove_prefix(kRoot.size());
    std::lock_guard lock(mu_);
    // A client below the minimum version may only ask what to update to;
    // everything else tells it to update first.
    if (auto v = req.header("X-Client-Version"); v && path != "/client/update") {
      std::string min = setting("client.min_version", "");
      if (!min.empty() && version::Less(*v, min)) {
        protocol::ErrorResponse e{.Code = "update_required",
                                  .Message = "phiên bản của bạn đã cũ, hãy cập nhật để tiếp tục",
                                  .Update = updateFor(*v)};
        return Response::json(426, protocol::toJson(e));
      }
    }
    return router_.dispatch(req, path);
  } catch (const std::exception& e) {
    // Nothing below is meant to throw; a request must still never take the
    // server down if something does.
    return internalError(Error(e.what()));
  } catch (...) {
    return internalError(Error("unknown exception"));
  }
}

// ---------------------------------------------------------------------------
// Sessions

std::expected<UserRow, Response> Community::userForToken(const std::string& token) {
  std::lock_guard lock(mu_);
  Request r;
  r.headers.emplace_back("Authorization", "Bearer " + token);
  return authenticate(r);
}

std::expected<UserRow, Response> Community::authenticate(const Request& req) {
  auto unauthorized = [] { return std::unexpected(Response::error(401, "unauthorized", "phiên đăng nhập không hợp lệ, hãy đăng nhập lại")); };
  auto h = req.header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!h || !h->starts_with(kBearer) || h->size() == kBearer.size()) return unauthorized();
  std::string token = h->substr(kBearer.size());
  auto st = db_->prepare(std::string(kUserSelect) + " JOIN sessions ON sessions.user_id = users.id WHERE sessions.token_hash = ? AND sessions.expires_at > ?",
                         {auth::tokenHash(token), nowUnix()});
  if (!st) return std::unexpected(internalError(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(internalError(row.error()));
  if (!*row) return unauthorized();
  UserRow u = readUser(*st);
  if (u.banned) return std::unexpected(Response::error(403, "banned", "tài khoản của bạn đã bị khóa"));
  return u;
}

std::optional<UserRow> Community::userByID(int64_t id) {
  auto st = db_->prepare(std::string(kUserSelect) + " WHERE id = ?", {id});
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return readUser(*st);
}

Response Community::login(const Request& req) {
  // Every attempt counts, right or wrong: each costs a password check.
  if (auto wait = loginLimiter_.take(addressKey(req.remote)); wait.count() > 0) {
    return rateLimited(wait, "bạn đã đăng nhập");
  }
  auto body = readBody<protocol::LoginRequest>(req);
  if (!body) return body.error();
  auto refused = [] { return Response::error(401, "unauthorized", "sai tên đăng nhập hoặc mật khẩu"); };
  if (body->Username.empty() || body->Password.empty()) return refused();
  auto storedHash = [this](const std::string& name) -> Result<std::optional<std::pair<int64_t, std::string>>> {
    auto st = db_->prepare("SELECT id, password_hash FROM users WHERE username = ?", {name});
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::nullopt;
    return std::pair{st->integer(0), st->text(1)};
  };
  auto account = storedHash(body->Username);
  if (!account) return internalError(account.error());
  bool ok = false;
  {
    // The check takes tens of milliseconds on purpose; nobody else waits
    // for it.
    Unlocked unlocked(mu_);
    slowStep("hash");
    // An unknown name costs the same work as a wrong password, so the
    // answer's timing does not tell which account names exist.
    ok = auth::verifyPassword(body->Password, *account ? (*account)->second : dummyHash_) && *account;
  }
  if (!ok) return refused();
  // The account may have changed while the lock was free: the password
  // checked must still be its password.
  auto current = storedHash(body->Username);
  if (!current) return internalError(current.error());
  if (!*current || **current != **account) return refused();
  int64_t id = (*account)->first;
  auto u = userByID(id);
  if (!u) return refused();
  if (u->banned) return Response::error(403, "banned", "tài khoản của bạn đã bị khóa");
  auto token = auth::newToken();
  if (!token) return internalError(token.error());
  int64_t expires = nowUnix() + kSessionSeconds;
  if (auto r = db_->run("INSERT INTO sessions (token_hash, user_id, expires_at) VALUES (?, ?, ?)",
                        {auth::tokenHash(*token), id, expires});
      !r) {
    return internalError(r.error());
  }
  // Expired sessions have no use; dropping them here keeps the table small.
  (void)db_->run("DELETE FROM sessions WHERE expires_at <= ?", {nowUnix()});
  return Response::ok(protocol::toJson(protocol::AuthResponse{.Token = *token, .ExpiresAt = Time::fromUnix(expires), .User = toUser(*u)}));
}

Response Community::logout(const Request& req, const UserRow& u) {
  auto h = req.header("Authorization").value_or("");
  if (auto r = db_->run("DELETE FROM sessions WHERE token_hash = ?", {auth::tokenHash(h.substr(7))}); !r) {
    return internalError(r.error());
  }
  leaveChannelLocked(u.id);
  return okEmpty();
}

// ---------------------------------------------------------------------------
// Bootstrap, updates, manifest

std::string Community::setting(const std::string& key, const std::string& fallback) {
  auto st = db_->prepare("SELECT value FROM settings WHERE key = ?", {key});
  if (!st) return fallback;
  auto row = st->step();
  if (!row || !*row) return fallback;
  return st->text(0);
}

protocol::UpdateInfo Community::updateFor(const std::string& clientVersion) {
  protocol::UpdateInfo u;
  u.LatestVersion = setting("client.latest_version", "");
  u.MinVersion = setting("client.min_version", "");
  if (u.LatestVersion.empty()) {
    // Nothing published: the client's own version is the latest there is.
    u.LatestVersion = clientVersion;
    return u;
  }
  u.Available = version::Less(clientVersion, u.LatestVersion);
  u.Mandatory = !u.MinVersion.empty() && version::Less(clientVersion, u.MinVersion);
  if (u.Available) {
    u.Policy = u.Mandatory ? "mandatory" : "optional";
    u.URL = setting("client.url", "");
    if (u.URL.starts_with("/")) u.URL = opts_.publicURL + u.URL;
    u.SHA256 = setting("client.sha256", "");
    u.Size = std::atoll(setting("client.size", "0").c_str());
    u.Notes = setting("client.notes", "");
  }
  return u;
}

std::optional<protocol::GameManifest> Community::manifestFor(const std::string& game) {
  if (game != "aoe1") return std::nullopt;
  protocol::GameManifest m;
  m.Game = game;
  m.Version = std::atoll(setting("manifest.aoe1.version", "1").c_str());
  m.LaunchExe = "Empiresx.exe";
  auto st = db_->prepare("SELECT path, sha256, size FROM manifest_files WHERE game = ? ORDER BY path", {game});
  if (!st) return m;
  while (st->step().value_or(false)) {
    m.Files.push_back(protocol::ManifestFile{.Path = st->text(0),
                                             .SHA256 = st->text(1),
                                             .Size = st->integer(2),
                                             .URL = opts_.publicURL + "/files/" + st->text(1),
                                             .Action = ""});
  }
  return m;
}

Result<std::vector<protocol::Channel>> Community::channels() {
  auto st = db_->prepare("SELECT id, code, name, game, max_players, enabled, min_manifest FROM channels ORDER BY id");
  if (!st) return fail(st.error());
  std::vector<protocol::Channel> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(protocol::Channel{.ID = st->integer(0),
                                    .Code = st->text(1),
                                    .Name = st->text(2),
                                    .Game = st->text(3),
                                    .MaxPlayers = st->integer(4),
                                    .Online = online(st->integer(0)),
                                    .Enabled = st->integer(5) != 0,
                                    .MinGameManifest = st->integer(6)});
  }
  return out;
}

std::optional<protocol::Channel> Community::channel(int64_t id, std::string* subnet, std::string* vpn) {
  auto st = db_->prepare(
      "SELECT id, code, name, game, max_players, enabled, min_manifest, subnet, vpn FROM channels WHERE id = ?", {id});
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  if (subnet) *subnet = st->text(7);
  if (vpn) *vpn = st->text(8);
  return protocol::Channel{.ID = st->integer(0),
                           .Code = st->text(1),
                           .Name = st->text(2),
                           .Game = st->text(3),
                           .MaxPlayers = st->integer(4),
                           .Online = online(id),
                           .Enabled = st->integer(5) != 0,
                           .MinGameManifest = st->integer(6)};
}

Response Community::bootstrap(const Request& req, const UserRow& u) {
  auto chans = channels();
  if (!chans) return internalError(chans.error());
  protocol::Bootstrap b;
  b.ServerTime = Time::fromUnix(nowUnix());
  b.User = toUser(u);
  b.Features = features();
  b.Channels = std::move(*chans);
  b.Update = updateFor(req.header("X-Client-Version").value_or(""));
  b.GameManifest = manifestFor("aoe1");
  b.MOTD = setting("motd", "Chào mừng đến máy chủ phát triển Zera Velmora.");
  if (auto fb = setting("facebook_url", ""); !fb.empty()) b.Settings["facebook_url"] = fb;
  return Response::ok(protocol::toJson(b));
}

Response Community::clientUpdate(const Request& req) {
  std::string v = req.queryParam("version").value_or(req.header("X-Client-Version").value_or(""));
  return Response::ok(protocol::toJson(updateFor(v)));
}

Response Community::gameManifest(const Request& req) {
  auto m = manifestFor(req.queryParam("game").value_or(""));
  if (!m) return Response::error(404, "not_found", "không có bản kê tệp cho trò chơi này");
  return Response::ok(protocol::toJson(*m));
}

// ---------------------------------------------------------------------------
// Channels

int64_t Community::online(int64_t channelID) const {
  return std::count_if(members_.begin(), members_.end(), [&](const auto& m) { return m.second.channelID == channelID; });
}

std::vector<int64_t> Community::channelMembers(int64_t channelID) const {
  std::vector<int64_t> out;
  for (const auto& [user, m] : members_) {
    if (m.channelID == channelID) out.push_back(user);
  }
  return out;
}

void Community::broadcastOnline() {
  Json online = Json::object();
  for (const auto& [user, m] : members_) {
    auto key = std::to_string(m.channelID);
    online[key] = online.value(key, 0) + 1;
  }
  hub_.sendAll(protocol::NewWS("channels", Json::object({{"online", online}})));
}

// The client's overlay public key: standard Base64 of 32 raw bytes.
static std::expected<std::array<uint8_t, 32>, Response> overlayKey(const protocol::JoinChannelRequest& body) {
  if (body.NebulaPublicKey.empty()) {
    return std::unexpected(Response::error(400, "bad_request", "thiếu khóa công khai của mạng ảo"));
  }
  auto raw = base64Decode(body.NebulaPublicKey);
  if (!raw || raw->size() != 32) {
    return std::unexpected(Response::error(400, "bad_request", "khóa công khai của mạng ảo không hợp lệ"));
  }
  std::array<uint8_t, 32> key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return key;
}

Response Community::joinChannel(const Request& req, const UserRow& u, int64_t channelID) {
  // An empty body is a join without an overlay key.
  protocol::JoinChannelRequest body;
  if (!req.body.empty()) {
    auto b = readBody<protocol::JoinChannelRequest>(req);
    if (!b) return b.error();
    body = *b;
  }
  std::string subnet, vpn;
  auto ch = channel(channelID, &subnet, &vpn);
  if (!ch) return Response::error(404, "not_found", "không tìm thấy kênh");
  if (!ch->Enabled) return Response::error(403, "channel_disabled", "kênh đang tạm đóng");
  // The channel's network: its SoftEther hub, or the overlay; "noop" when
  // this server runs neither.
  const std::string provider = vpn == "softether" ? (softether_ ? "softether" : "noop") : (overlay_ ? "nebula" : "noop");
  std::array<uint8_t, 32> key{};
  if (provider == "nebula") {
    auto k = overlayKey(body);
    if (!k) return k.error();
    key = *k;
  }
  // One join of a player at a time: a second one while a certificate is
  // being signed would have to choose between two addresses.
  if (joining_.contains(u.id)) return Response::error(409, "join_in_progress", "đang vào kênh, hãy đợi một chút");
  auto it = members_.find(u.id);
  if (it != members_.end() && it->second.channelID != channelID) leaveChannelLocked(u.id);
  it = members_.find(u.id);
  const bool renewal = it != members_.end();
  std::string ip;
  if (renewal) {
    // A renewal: the same address, and a fresh certificate for the key sent now.
    ip = it->second.ip;
  } else {
    auto inChannel = [&](const std::map<int64_t, Member>& m) {
      return std::count_if(m.begin(), m.end(), [&](const auto& x) { return x.second.channelID == channelID; });
    };
    if (inChannel(members_) + inChannel(joining_) >= ch->MaxPlayers) {
      return Response::error(409, "channel_full", "kênh đã đầy");
    }
    // Addresses .10 to .250 of the channel's /24; the rest stay free for
    // the network's own services.
    auto slash = subnet.rfind('.');
    if (slash == std::string::npos || !subnet.ends_with(".0/24")) return internalError(Error("channel subnet " + subnet));
    std::string prefix = subnet.substr(0, slash + 1);
    auto taken = [&](const std::map<int64_t, Member>& m, const std::string& cand) {
      return std::any_of(m.begin(), m.end(), [&](const auto& x) { return x.second.channelID == channelID && x.second.ip == cand; });
    };
    for (int host = 10; host <= 250 && ip.empty(); ++host) {
      std::string cand = prefix + std::to_string(host);
      if (!taken(members_, cand) && !taken(joining_, cand)) ip = cand;
    }
    if (ip.empty()) return Response::error(409, "channel_full", "kênh đã đầy");
  }
  // The credential comes first: a refused key or a VPN server that fails
  // leaves no presence behind.
  std::optional<protocol::NebulaConfig> neb;
  std::optional<SoftEtherAccount> vpnUser;
  const std::string hub = provider == "softether" ? ch->Code : "";
  // The credential's end, on the clock of the waits longer than a request.
  const int64_t expires = (opts_.now ? opts_.now() : nowUnix()) + kCredentialSeconds;
  if (provider != "noop") {
    joining_[u.id] = Member{channelID, ip, provider, hub};
    std::expected<protocol::NebulaConfig, Response> cert;
    Result<SoftEtherAccount> acct = fail("not issued");
    {
      // nebula-cert takes tens of milliseconds and vpncmd about a tenth
      // of a second; nobody else waits for them.
      Unlocked unlocked(mu_);
      if (provider == "nebula") {
        cert = overlayCredential(key, u, *ch, subnet, ip);
      } else {
        slowStep("vpn");
        acct = softether_->issue(hub, u.id, expires);
      }
    }
    joining_.erase(u.id);
    if (provider == "nebula") {
      if (!cert) return cert.error();
      neb = std::move(*cert);
    } else {
      if (!acct) {
        log::printf("devserver: softether: issue {} on {}: {}", SoftEtherHubs::userName(u.id), hub, acct.error().text());
        return Response::error(503, "vpn_unavailable", "máy chủ VPN của kênh chưa sẵn sàng, hãy thử lại sau");
      }
      vpnUser = std::move(*acct);
    }
    // While the lock was free the session may have ended (logout, kick,
    // ban) and a renewing player may have left the channel.
    if (auto again = authenticate(req); !again) return again.error();
    it = members_.find(u.id);
    bool same = renewal ? it != members_.end() && it->second.channelID == channelID && it->second.ip == ip
                        : it == members_.end();
    if (!same) {
      // The user issued for a join that no longer stands goes again.
      if (vpnUser && !renewal) softether_->remove(hub, u.id);
      return Response::error(409, "channel_changed", "kênh vừa thay đổi, hãy vào lại");
    }
  }
  if (!renewal) {
    members_.emplace(u.id, Member{channelID, ip, provider, hub});
    broadcastOnline();
  }
  return joinAnswer(*ch, u, ip, expires, std::move(neb), std::move(vpnUser));
}

Response Community::joinAnswer(protocol::Channel ch, const UserRow& u, const std::string& ip, int64_t expires,
                               std::optional<protocol::NebulaConfig> neb, std::optional<SoftEtherAccount> vpnUser) {
  ch.Online = online(ch.ID);
  protocol::JoinChannelResponse resp;
  resp.Channel = ch;
  resp.VPN = protocol::VPNCredential{.Provider = neb ? "nebula" : vpnUser ? "softether" : "noop",
                                     .Username = u.username,
                                     .ExpiresAt = Time::fromUnix(expires),
                                     .IP = ip,
                                     .Netmask = "255.255.255.0",
                                     .Nebula = std::move(neb)};
  if (vpnUser) {
    // The hub is the channel's code; the client gives its adapter the
    // address above, on the hub's Ethernet segment.
    const auto& so = softether_->options();
    resp.VPN.Server = so.host;
    resp.VPN.Port = so.port;
    resp.VPN.Hub = ch.Code;
    resp.VPN.Username = vpnUser->username;
    resp.VPN.Password = vpnUser->password;
  }
  return Response::ok(protocol::toJson(resp));
}

std::expected<protocol::NebulaConfig, Response> Community::overlayCredential(const std::array<uint8_t, 32>& key,
                                                                             const UserRow& u,
                                                                             const protocol::Channel& ch,
                                                                             const std::string& subnet,
                                                                             const std::string& ip) {
  // Signed for the whole validity of the credential, so a renewal in time
  // never leaves a player with an expired certificate.
  slowStep("sign");
  auto cfg = overlay_->issue(OverlayChannel{.id = ch.ID, .code = ch.Code, .subnet = subnet}, u.username, ip, key,
                             kCredentialSeconds);
  if (!cfg) return std::unexpected(internalError(cfg.error()));
  return *cfg;
}

void Community::leaveChannelLocked(int64_t userID) {
  leaveRoomLocked(userID);
  auto it = members_.find(userID);
  if (it == members_.end()) return;
  // Queued: the hub's user goes without this request waiting for vpncmd.
  if (it->second.provider == "softether") softether_->remove(it->second.hub, userID);
  members_.erase(it);
  broadcastOnline();
}

Response Community::leaveChannel(const UserRow& u) {
  leaveChannelLocked(u.id);
  return okEmpty();
}

// ---------------------------------------------------------------------------
// Rooms

protocol::RoomsUpdate Community::roomsOf(int64_t channelID) const {
  protocol::RoomsUpdate up{.ChannelID = channelID};
  for (const auto& [id, r] : rooms_) {
    if (r.room.ChannelID == channelID) up.Rooms.push_back(r.room);
  }
  return up;
}

void Community::broadcastRooms(int64_t channelID) {
  hub_.sendTo(channelMembers(channelID), protocol::NewWS("rooms", roomsOf(channelID)));
}

std::vector<int64_t> Community::roomAudience(int64_t roomID) const {
  std::vector<int64_t> out;
  auto it = rooms_.find(roomID);
  if (it == rooms_.end()) return out;
  for (const auto& m : it->second.room.Members) out.push_back(m.UserID);
  return out;
}

Response Community::listRooms(int64_t channelID) {
  if (!channel(channelID)) return Response::error(404, "not_found", "không tìm thấy kênh");
  return Response::ok(protocol::toJson(roomsOf(channelID)));
}

static protocol::RoomLaunch launchFor(const protocol::Room& room, const std::string& mode, const std::string& player) {
  return protocol::RoomLaunch{.Mode = mode,
                              .Room = room,
                              .SessionName = room.Name,
                              .HostIP = room.HostIP,
                              .PlayerName = player,
                              .MaxPlayers = room.MaxPlayers};
}

Response Community::createRoom(const Request& req, const UserRow& u) {
  auto body = readBody<protocol::CreateRoomRequest>(req);
  if (!body) return body.error();
  auto m = members_.find(u.id);
  if (m == members_.end()) return Response::error(409, "not_in_channel", "hãy vào một kênh trước");
  std::string name = trim(body->Name);
  if (name.empty() || characters(name) > 48 || hasControl(name)) {
    return Response::error(400, "bad_request", "tên phòng phải có 1 đến 48 ký tự");
  }
  if (body->MaxPlayers < 2 || body->MaxPlayers > 8) return Response::error(400, "bad_request", "số người chơi phải từ 2 đến 8");
  leaveRoomLocked(u.id);
  int64_t channelID = m->second.channelID;
  RoomState rs;
  rs.room.ID = nextRoomID_++;
  rs.room.ChannelID = channelID;
  rs.room.Name = name;
  rs.room.Game = "aoe1";
  rs.room.HostID = u.id;
  rs.room.HostName = u.displayName;
  // With overlay or SoftEther credentials the game runs over the virtual
  // LAN, and the host is where this server put it there (on a SoftEther
  // hub, the address its adapter was given): the address it reports, that
  // of its route to the Internet, is neither the one guests reach it at
  // nor to be trusted (it would send every guest wherever the client
  // says). A noop credential has no real network behind it, so there the
  // reported address is the only one that reaches the host.
  rs.room.HostIP = m->second.provider != "noop" || body->HostIP.empty() ? m->second.ip : body->HostIP;
  rs.room.MaxPlayers = body->MaxPlayers;
  rs.room.HasPassword = !body->Password.empty();
  rs.room.Status = "waiting";
  rs.room.CreatedAt = Time::fromUnix(nowUnix());
  rs.room.Members.push_back(protocol::RoomMember{.UserID = u.id,
                                                 .Name = u.displayName,
                                                 .IP = m->second.ip,
                                                 .IsHost = true,
                                                 .GameHash = body->GameHash,
                                                 .Rating = u.rating});
  rs.passwordHash = body->Password.empty() ? "" : crypto::sha256Hex(body->Password);
  rs.gameHash = body->GameHash;
  int64_t id = rs.room.ID;
  rooms_.emplace(id, rs);
  userRoom_[u.id] = id;
  broadcastRooms(channelID);
  return Response::ok(protocol::toJson(launchFor(rooms_[id].room, "host", u.displayName)));
}

Response Community::joinRoom(const Request& req, const UserRow& u, int64_t roomID) {
  auto body = readBody<protocol::JoinRoomRequest>(req);
  if (!body) return body.error();
  auto m = members_.find(u.id);
  if (m == members_.end()) return Response::error(409, "not_in_channel", "hãy vào một kênh trước");
  auto it = rooms_.find(roomID);
  if (it == rooms_.end() || it->second.room.ChannelID != m->second.channelID) {
    return Response::error(404, "not_found", "không tìm thấy phòng");
  }
  auto cur = userRoom_.find(u.id);
  if (cur != userRoom_.end() && cur->second == roomID) {
    const auto& room = it->second.room;
    return Response::ok(protocol::toJson(launchFor(room, room.HostID == u.id ? "host" : "join", u.displayName)));
  }
  RoomState& rs = it->second;
  if (rs.room.Status != "waiting") return Response::error(409, "room_playing", "phòng đang chơi");
  if (static_cast<int64_t>(rs.room.Members.size()) >= rs.room.MaxPlayers) return Response::error(409, "room_full", "phòng đã đầy");
  if (!rs.passwordHash.empty()) {
    std::string got = crypto::sha256Hex(body->Password);
    if (CRYPTO_memcmp(got.data(), rs.passwordHash.data(), got.size()) != 0) {
      return Response::error(403, "wrong_password", "sai mật khẩu phòng");
    }
  }
  if (!rs.gameHash.empty() && body->GameHash != rs.gameHash) {
    return Response::error(409, "game_mismatch", "bản game của bạn khác bản của chủ phòng");
  }
  leaveRoomLocked(u.id);
  // Leaving may have closed rooms, never this one (the user is not its host).
  RoomState& room = rooms_.at(roomID);
  room.room.Members.push_back(protocol::RoomMember{.UserID = u.id,
                                                   .Name = u.displayName,
                                                   .IP = m->second.ip,
                                                   .GameHash = body->GameHash,
                                                   .Rating = u.rating});
  userRoom_[u.id] = roomID;
  broadcastRooms(room.room.ChannelID);
  return Response::ok(protocol::toJson(launchFor(room.room, "join", u.displayName)));
}

void Community::leaveRoomLocked(int64_t userID) {
  auto cur = userRoom_.find(userID);
  if (cur == userRoom_.end()) return;
  int64_t roomID = cur->second;
  userRoom_.erase(cur);
  auto it = rooms_.find(roomID);
  if (it == rooms_.end()) return;
  int64_t channelID = it->second.room.ChannelID;
  if (it->second.room.HostID == userID) {
    // The game lives in the host's process: without the host the room is
    // over for everyone in it. The reason is shown to the players as it
    // stands; the host who left is not told what he did.
    std::vector<int64_t> audience = roomAudience(roomID);
    for (int64_t member : audience) userRoom_.erase(member);
    std::erase(audience, userID);
    rooms_.erase(it);
    hub_.sendTo(audience,
                protocol::NewWS("room_closed", protocol::RoomClosed{.RoomID = roomID, .Reason = "Chủ phòng đã rời phòng"}));
  } else {
    auto& members = it->second.room.Members;
    std::erase_if(members, [&](const protocol::RoomMember& m) { return m.UserID == userID; });
    it->second.net.erase(userID);
  }
  broadcastRooms(channelID);
}

Response Community::leaveRoom(const UserRow& u) {
  leaveRoomLocked(u.id);
  return okEmpty();
}

Response Community::roomStatus(const Request& req, const UserRow& u, int64_t roomID) {
  auto body = readBody<protocol::RoomStatusRequest>(req);
  if (!body) return body.error();
  auto it = rooms_.find(roomID);
  if (it == rooms_.end()) return Response::error(404, "not_found", "không tìm thấy phòng");
  if (it->second.room.HostID != u.id) return Response::error(403, "forbidden", "chỉ chủ phòng mới làm được");
  if (body->Status != "waiting" && body->Status != "playing") {
    return Response::error(400, "bad_request", "trạng thái phòng không hợp lệ");
  }
  if (it->second.room.Status != body->Status) {
    it->second.room.Status = body->Status;
    if (body->Status == "playing" && it->second.room.Members.size() >= 2) {
      startMatch(it->second);
    } else if (body->Status == "waiting") {
      it->second.room.MatchID = 0;
    }
    broadcastRooms(it->second.room.ChannelID);
  }
  return okEmpty();
}

Response Community::roomNet(const Request& req, const UserRow& u, int64_t roomID) {
  auto body = readBody<protocol::NetReport>(req);
  if (!body) return body.error();
  auto it = rooms_.find(roomID);
  if (it == rooms_.end()) return Response::error(404, "not_found", "không tìm thấy phòng");
  auto& members = it->second.room.Members;
  auto m = std::find_if(members.begin(), members.end(), [&](const protocol::RoomMember& x) { return x.UserID == u.id; });
  if (m == members.end()) return Response::error(403, "forbidden", "bạn không ở trong phòng này");
  static const std::vector<std::string> kLevels = {"", "good", "fair", "weak", "lost"};
  if (std::find(kLevels.begin(), kLevels.end(), body->Level) == kLevels.end() || body->PingMS < 0) {
    return Response::error(400, "bad_request", "báo cáo mạng không hợp lệ");
  }
  it->second.net[u.id] = {*body, nowUnix()};
  if (m->Net != body->Level || m->PingMS != body->PingMS) {
    m->Net = body->Level;
    m->PingMS = body->PingMS;
    broadcastRooms(it->second.room.ChannelID);
  }
  return okEmpty();
}

// ---------------------------------------------------------------------------
// Chat

Response Community::chatHistoryOf(const Request& req, const std::string& scope) {
  int64_t after = 0;
  if (auto a = req.queryParam("after"); a && !a->empty()) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(a->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0) return Response::error(400, "bad_request", "tham số after không hợp lệ");
    after = v;
  }
  // The newest page after the given id, oldest first.
  auto st = db_->prepare(
      "SELECT id, scope, user_id, name, role, text, created_at FROM (SELECT * FROM chat WHERE scope = ? AND id > ? AND "
      "deleted = 0 ORDER BY id DESC LIMIT ?) ORDER BY id",
      {scope, after, static_cast<int64_t>(kChatPage)});
  if (!st) return internalError(st.error());
  protocol::ChatHistory h{.Scope = scope};
  for (;;) {
    auto row = st->step();
    if (!row) return internalError(row.error());
    if (!*row) break;
    h.Messages.push_back(readChat(*st));
  }
  return Response::ok(protocol::toJson(h));
}

Result<protocol::ChatMessage> Community::storeChat(const UserRow& u, const std::string& scope, const std::string& text) {
  protocol::ChatMessage msg{.Scope = scope,
                            .UserID = u.id,
                            .Name = u.displayName,
                            .Role = u.role,
                            .Text = text,
                            .CreatedAt = Time::fromUnix(nowUnix())};
  auto r = db_->run("INSERT INTO chat (scope, user_id, name, role, text, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                    {scope, u.id, msg.Name, msg.Role, msg.Text, msg.CreatedAt.unix()});
  if (!r) return fail(r.error());
  msg.ID = db_->lastInsertId();
  return msg;
}

Response Community::chatHistory(const Request& req, const UserRow& u, const std::string& scope) {
  if (scope != "global") {
    auto cur = userRoom_.find(u.id);
    if (cur == userRoom_.end() || roomScope(cur->second) != scope) {
      return Response::error(403, "forbidden", "bạn không ở trong phòng này");
    }
  }
  return chatHistoryOf(req, scope);
}

Response Community::chatSend(const Request& req, const UserRow& u, const std::string& scope) {
  auto body = readBody<protocol::ChatSendRequest>(req);
  if (!body) return body.error();
  std::vector<int64_t> audience;
  if (scope != "global") {
    auto cur = userRoom_.find(u.id);
    if (cur == userRoom_.end() || roomScope(cur->second) != scope) {
      return Response::error(403, "forbidden", "bạn không ở trong phòng này");
    }
    audience = roomAudience(cur->second);
  }
  std::string text = trim(body->Text);
  if (text.empty()) return Response::error(400, "bad_request", "tin nhắn trống");
  if (characters(text) > kChatLimit) return Response::error(400, "bad_request", "tin nhắn dài quá 300 ký tự");
  auto msg = storeChat(u, scope, text);
  if (!msg) return internalError(msg.error());
  if (scope == "global") {
    hub_.sendAll(protocol::NewWS("chat", *msg));
  } else {
    hub_.sendTo(audience, protocol::NewWS("chat", *msg));
  }
  return Response::ok(protocol::toJson(*msg));
}

Response Community::chatDelete(const UserRow& u, int64_t messageID) {
  if (u.role != "admin") return Response::error(403, "forbidden", "chỉ quản trị viên mới xóa được tin nhắn");
  auto st = db_->prepare("SELECT scope FROM chat WHERE id = ? AND deleted = 0", {messageID});
  if (!st) return internalError(st.error());
  auto row = st->step();
  if (!row) return internalError(row.error());
  if (!*row) return Response::error(404, "not_found", "không tìm thấy tin nhắn");
  std::string scope = st->text(0);
  if (auto r = db_->run("UPDATE chat SET deleted = 1 WHERE id = ?", {messageID}); !r) return internalError(r.error());
  auto msg = protocol::NewWS("chat_deleted", protocol::ChatDeleted{.Scope = scope, .ID = messageID});
  if (scope == "global") {
    hub_.sendAll(msg);
  } else if (scope.starts_with("dm:")) {
    std::vector<int64_t> pair;
    int64_t a = 0, b = 0;
    if (std::sscanf(scope.c_str(), "dm:%" SCNd64 ":%" SCNd64, &a, &b) == 2) pair = {a, b};
    hub_.sendTo(pair, msg);
  } else {
    std::vector<int64_t> audience;
    for (const auto& [id, r] : rooms_) {
      if (roomScope(id) == scope) audience = roomAudience(id);
    }
    hub_.sendTo(audience, msg);
  }
  return okEmpty();
}

// ---------------------------------------------------------------------------
// Game messages

Response Community::gameMessage(const Request& req, const UserRow& u) {
  auto body = readBody<protocol::GameMessage>(req);
  if (!body) return body.error();
  auto cur = userRoom_.find(u.id);
  if (cur == userRoom_.end() || cur->second != body->RoomID) {
    return Response::error(403, "forbidden", "bạn không ở trong phòng này");
  }
  if (!base64Decode(body->Data)) return Response::error(400, "bad_request", "dữ liệu tin nhắn game không hợp lệ");
  auto r = db_->run("INSERT INTO game_messages (room_id, user_id, flags, data, created_at) VALUES (?, ?, ?, ?, ?)",
                    {body->RoomID, u.id, static_cast<int64_t>(body->Flags), body->Data, nowUnix()});
  if (!r) return internalError(r.error());
  return okEmpty();
}

// ---------------------------------------------------------------------------
// Realtime

std::optional<std::string> Community::onRealtime(int64_t, std::string_view text) {
  auto msg = protocol::decode<protocol::WSMessage>(text);
  if (!msg) return std::nullopt;
  if (msg->Type == "ping") return protocol::encode(protocol::NewWS("pong"));
  return std::nullopt;
}

}  // namespace vln::devserver
