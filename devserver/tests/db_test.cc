#include "db.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/tempdir.h"

namespace vln::devserver {
namespace {

TEST(Db, FreshFileGetsTheLatestSchemaOnce) {
  vln::testing::TempDir dir;
  auto file = dir.path() / "x.db";
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().text();
    auto v = (*db)->schemaVersion();
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, 7);
    // Password and session hashes: readable by the owner only.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE((*db)->run("INSERT INTO settings (key, value) VALUES (?, ?)", {std::string("k"), std::string("v")}));
  }
  // A second open runs no step again: the row survives and one version
  // row exists.
  auto db = Db::open(file);
  ASSERT_TRUE(db);
  auto rows = (*db)->prepare("SELECT COUNT(*) FROM schema_version");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->step().value_or(false));
  EXPECT_EQ(rows->integer(0), 7);
  auto st = (*db)->prepare("SELECT value FROM settings WHERE key = ?", {std::string("k")});
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->text(0), "v");
}

// A database made before channels had a network kind: turned back to that
// schema (the newest step undone by hand, as such a file looks), it gets
// the kind on every row it had and the SoftEther channel a fresh seed has;
// a database with no channels yet gets none here (the seed adds all
// three), and a second open adds nothing.
TEST(Db, OlderDatabaseGetsTheSoftEtherChannelOnce) {
  vln::testing::TempDir dir;
  auto file = dir.path() / "x.db";
  auto channels = [](Db& db) {
    std::vector<std::pair<std::string, std::string>> out;
    auto st = db.prepare("SELECT code, vpn FROM channels ORDER BY code");
    EXPECT_TRUE(st);
    while (st && st->step().value_or(false)) out.emplace_back(st->text(0), st->text(1));
    return out;
  };
  {
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_TRUE(channels(**db).empty());
    for (const char* code : {"aoe1-vn1", "aoe1-vn2"}) {
      ASSERT_TRUE((*db)->run("INSERT INTO channels (code, name, game, max_players, subnet) VALUES (?, ?, 'aoe1', 200, ?)",
                             {std::string(code), std::string("Kênh"), std::string("10.77.1.0/24")}));
    }
    ASSERT_TRUE((*db)->run("ALTER TABLE channels DROP COLUMN vpn"));
    ASSERT_TRUE((*db)->run("DELETE FROM schema_version WHERE version = 7"));
  }
  using Rows = std::vector<std::pair<std::string, std::string>>;
  for (int open = 0; open < 2; ++open) {
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ((*db)->schemaVersion().value_or(0), 7);
    EXPECT_EQ(channels(**db), (Rows{{"aoe1-vn1", ""}, {"aoe1-vn2", ""}, {"aoe1-vn3", "softether"}})) << "open " << open;
  }
}

TEST(Db, BoundTextIsNeverSql) {
  vln::testing::TempDir dir;
  auto db = Db::open(dir.path() / "x.db");
  ASSERT_TRUE(db);
  const std::string evil = "x'); DROP TABLE settings; --";
  ASSERT_TRUE((*db)->run("INSERT INTO settings (key, value) VALUES (?, ?)", {evil, evil}));
  auto st = (*db)->prepare("SELECT key, value FROM settings WHERE key = ?", {evil});
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->text(0), evil);
  EXPECT_EQ(st->text(1), evil);
}

TEST(Db, TypesNullsAndErrors) {
  vln::testing::TempDir dir;
  auto db = Db::open(dir.path() / "x.db");
  ASSERT_TRUE(db);
  auto st = (*db)->prepare("SELECT ?, ?, ?", {int64_t{-5}, nullptr, std::string("a\0b", 3)});
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->step().value_or(false));
  EXPECT_EQ(st->integer(0), -5);
  EXPECT_TRUE(st->isNull(1));
  EXPECT_EQ(st->text(2), std::string("a\0b", 3));
  EXPECT_FALSE(st->step().value_or(true));

  EXPECT_FALSE((*db)->prepare("SELECT ?", {}));
  EXPECT_FALSE((*db)->prepare("SELEC nonsense"));
  auto dup = (*db)->run("INSERT INTO settings (key, value) VALUES ('a', 'b'), ('a', 'c')");
  EXPECT_FALSE(dup);
}

TEST(Db, UnwritablePlaceFails) {
  EXPECT_FALSE(Db::open("/nonexistent-folder-vln/x.db"));
}

}  // namespace
}  // namespace vln::devserver
