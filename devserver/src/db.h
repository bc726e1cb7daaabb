// SQLite storage of the development server. Every statement goes through
// Stmt with bound parameters, so text from a request never becomes SQL.
// One connection, serialised by the caller (the Community's lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vln::devserver {

class Db;

// A value bound to a "?" placeholder.
using Param = std::variant<std::nullptr_t, int64_t, std::string>;

class Stmt {
 public:
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Advances to the next row: true when one is there, false at the end.
  Result<bool> step();
  int64_t integer(int col) const;
  std::string text(int col) const;
  bool isNull(int col) const;

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  sqlite3* db_;
  sqlite3_stmt* s_;
};

class Db {
 public:
  // Opens (creating) the database file and brings its schema to the latest
  // version.
  static Result<std::unique_ptr<Db>> open(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // A statement with its parameters bound, ready to step.
  Result<Stmt> prepare(std::string_view sql, const std::vector<Param>& params = {});
  // Runs a statement to its end; gives the number of changed rows.
  Result<int64_t> run(std::string_view sql, const std::vector<Param>& params = {});
  int64_t lastInsertId() const;

  // The schema version now in the file.
  Result<int64_t> schemaVersion();

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  Status migrate();
  Error sqlError(std::string_view what) const;
  sqlite3* db_;
};

}  // namespace vln::devserver
