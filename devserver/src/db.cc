#include "db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdio>

#include "platform/platform.h"

namespace vln::devserver {

namespace {

// Each step moves the schema one version on and runs once, inside a
// transaction with the version bump, so a failed start leaves the old
// version intact. Steps are only ever appended.
constexpr std::string_view kMigrations[] = {
    R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE COLLATE NOCASE,
  display_name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'player',
  password_hash TEXT NOT NULL,
  banned INTEGER NOT NULL DEFAULT 0,
  rating INTEGER NOT NULL DEFAULT 1000,
  created_at INTEGER NOT NULL
);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE TABLE channels (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  game TEXT NOT NULL,
  max_players INTEGER NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  min_manifest INTEGER NOT NULL DEFAULT 0,
  subnet TEXT NOT NULL
);
CREATE TABLE chat (
  id INTEGER PRIMARY KEY,
  scope TEXT NOT NULL,
  user_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  role TEXT NOT NULL,
  text TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX chat_scope ON chat(scope, id);
CREATE TABLE game_messages (
  id INTEGER PRIMARY KEY,
  room_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  data TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql",
    // Friends, reports, rating record and sponsor placements.
    R"sql(
ALTER TABLE users ADD COLUMN wins INTEGER NOT NULL DEFAULT 0;
ALTER TABLE users ADD COLUMN losses INTEGER NOT NULL DEFAULT 0;
CREATE TABLE friendships (
  from_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  to_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  accepted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (from_id, to_id)
);
CREATE TABLE reports (
  id INTEGER PRIMARY KEY,
  reporter_id INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  reason TEXT NOT NULL,
  detail TEXT NOT NULL,
  match_id INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE ads (
  id INTEGER PRIMARY KEY,
  placement TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  image TEXT NOT NULL DEFAULT '',
  cta TEXT NOT NULL DEFAULT '',
  link TEXT NOT NULL DEFAULT '',
  weight INTEGER NOT NULL DEFAULT 1,
  enabled INTEGER NOT NULL DEFAULT 1,
  seen INTEGER NOT NULL DEFAULT 0
);
)sql",
    // Ranked matches and their players.
    R"sql(
CREATE TABLE matches (
  id INTEGER PRIMARY KEY,
  room_id INTEGER NOT NULL,
  room_name TEXT NOT NULL,
  status TEXT NOT NULL,
  winner_team INTEGER NOT NULL DEFAULT 0,
  reported_by INTEGER NOT NULL DEFAULT 0,
  reported_at INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE match_players (
  match_id INTEGER NOT NULL REFERENCES matches(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  team INTEGER NOT NULL DEFAULT 0,
  result TEXT NOT NULL DEFAULT '',
  confirmed INTEGER NOT NULL DEFAULT 0,
  rating_before INTEGER NOT NULL DEFAULT 0,
  rating_after INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (match_id, user_id)
);
CREATE INDEX match_players_user ON match_players(user_id, match_id);
)sql",
    // Sponsor clicks, counted by the browser address the client opens.
    R"sql(
ALTER TABLE ads ADD COLUMN clicks INTEGER NOT NULL DEFAULT 0;
)sql",
    // Files of the game manifest (served by digest from the data folder).
    R"sql(
CREATE TABLE manifest_files (
  game TEXT NOT NULL,
  path TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  size INTEGER NOT NULL,
  PRIMARY KEY (game, path)
);
)sql",
    // The rest of a sponsor entry: link labels and channel codes as JSON
    // lists, the showing window in Unix seconds (0: open) and the popup's
    // daily cap (0: none).
    R"sql(
ALTER TABLE ads ADD COLUMN items TEXT NOT NULL DEFAULT '[]';
ALTER TABLE ads ADD COLUMN channels TEXT NOT NULL DEFAULT '[]';
ALTER TABLE ads ADD COLUMN starts_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE ads ADD COLUMN ends_at INTEGER NOT NULL DEFAULT 0;
ALTER TABLE ads ADD COLUMN daily_cap INTEGER NOT NULL DEFAULT 0;
)sql",
    // The channel's network: 'softether' for a SoftEther hub, empty for the
    // overlay. A database seeded before gets the SoftEther channel a fresh
    // one is seeded with.
    R"sql(
ALTER TABLE channels ADD COLUMN vpn TEXT NOT NULL DEFAULT '';
INSERT INTO channels (code, name, game, max_players, enabled, min_manifest, subnet, vpn)
  SELECT 'aoe1-vn3', 'Kênh 3 — Đế chế (SoftEther)', 'aoe1', 200, 1, 0, '10.77.3.0/24', 'softether'
  WHERE EXISTS (SELECT 1 FROM channels) AND NOT EXISTS (SELECT 1 FROM channels WHERE code = 'aoe1-vn3');
)sql",
};

}  // namespace

Stmt::Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(fmt::format("sqlite: {}", sqlite3_errmsg(db_)));
}

int64_t Stmt::integer(int col) const { return sqlite3_column_int64(s_, col); }

std::string Stmt::text(int col) const {
  const unsigned char* p = sqlite3_column_text(s_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, col)));
}

bool Stmt::isNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

Result<std::unique_ptr<Db>> Db::open(const std::filesystem::path& file) {
  // The file holds password and session hashes: made private before SQLite
  // creates it (its journal files take the same permission).
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    auto f = platform::createFile(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    if (!f) return fail(f.error());
    std::fclose(*f);
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  std::unique_ptr<Db> db(new Db(raw));
  if (rc != SQLITE_OK) return fail(db->sqlError(fmt::format("open {}", file.string())));
  sqlite3_busy_timeout(raw, 5000);
  for (auto sql : {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL"}) {
    auto st = db->prepare(sql);
    if (!st) return fail(st.error());
    if (auto r = st->step(); !r) return fail(r.error());
  }
  if (auto st = db->migrate(); !st) return fail(st.error());
  return db;
}

Db::~Db() { sqlite3_close_v2(db_); }

Error Db::sqlError(std::string_view what) const {
  return Error(fmt::format("sqlite {}: {}", what, db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

Result<Stmt> Db::prepare(std::string_view sql, const std::vector<Param>& params) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    return fail(sqlError("prepare"));
  }
  Stmt stmt(db_, s);
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(s)) {
    return fail(fmt::format("sqlite: {} parameters for {} placeholders", params.size(),
                            sqlite3_bind_parameter_count(s)));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (auto* n = std::get_if<int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(s, idx, *n);
    } else if (auto* t = std::get_if<std::string>(&params[i])) {
      rc = sqlite3_bind_text(s, idx, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(s, idx);
    }
    if (rc != SQLITE_OK) return fail(sqlError("bind"));
  }
  return stmt;
}

Result<int64_t> Db::run(std::string_view sql, const std::vector<Param>& params) {
  auto st = prepare(sql, params);
  if (!st) return fail(st.error());
  for (;;) {
    auto r = st->step();
    if (!r) return fail(r.error());
    if (!*r) break;
  }
  return sqlite3_changes64(db_);
}

int64_t Db::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

Result<int64_t> Db::schemaVersion() {
  auto st = prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (!st) return fail(st.error());
  auto r = st->step();
  if (!r) return fail(r.error());
  return st->integer(0);
}

Status Db::migrate() {
  if (auto r = run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"); !r) return fail(r.error());
  auto have = schemaVersion();
  if (!have) return fail(have.error());
  for (int64_t v = *have; v < static_cast<int64_t>(std::size(kMigrations)); ++v) {
    if (auto r = run("BEGIN IMMEDIATE"); !r) return fail(r.error());
    // A step holds several statements; sqlite3_exec runs them in order and
    // none of them carries a value from outside.
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, std::string(kMigrations[v]).c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
      std::string text = msg ? msg : "unknown error";
      sqlite3_free(msg);
      (void)run("ROLLBACK");
      return fail(fmt::format("sqlite migrate to {}: {}", v + 1, text));
    }
    if (auto r = run("INSERT INTO schema_version (version) VALUES (?)", {v + 1}); !r) {
      (void)run("ROLLBACK");
      return fail(r.error());
    }
    if (auto r = run("COMMIT"); !r) return fail(r.error());
  }
  return {};
}

}  // namespace vln::devserver
