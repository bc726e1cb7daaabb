#include "db.h"

#include <gtest/gtest.h>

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
