#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/tempdir.h"

namespace vln::files {
namespace {

unsigned modeOf(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Files, WriteAtomicReplacesAndSetsPermissions) {
  vln::testing::TempDir dir;
  auto folder = dir.path() / "a" / "b";
  ASSERT_TRUE(makeDirs(folder));
  EXPECT_EQ(modeOf(folder), 0700u);
  auto path = folder / "config.json";
  ASSERT_TRUE(writeAtomic(path, "first"));
  ASSERT_TRUE(writeAtomic(path, "second"));
  EXPECT_EQ(readFile(path).value(), "second");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_FALSE(fs::exists(folder / "config.json.tmp"));
  ASSERT_TRUE(writeAtomic(folder / "pub", "x", fs::perms(0644)));
  EXPECT_EQ(modeOf(folder / "pub"), 0644u);
}

TEST(Files, FailedRenameLeavesOldFileAndReportsTheStep) {
  vln::testing::TempDir dir;
  auto target = dir.path() / "target";
  ASSERT_TRUE(makeDirs(target / "sub"));  // a non-empty folder cannot be replaced by a file
  auto st = writeAtomic(target, "data");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text().rfind("rename ", 0), 0u) << st.error().text();
  EXPECT_TRUE(fs::is_directory(target));
}

TEST(Files, UnwritableFolderFailsAtTheTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  vln::testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto st = writeAtomic(dir.path() / "x", "data");
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().text().find("x.tmp"), std::string::npos);
}

TEST(Files, ReadMissingFileOrAFolderFails) {
  vln::testing::TempDir dir;
  auto r = readFile(dir.path() / "nope");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("nope"), std::string::npos);
  // A folder where a file was expected opens on Linux and then refuses the
  // read: an error value, not an exception out of the call.
  std::filesystem::create_directory(dir.path() / "folder");
  auto f = readFile(dir.path() / "folder");
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(f.error().text().find("folder"), std::string::npos);
}

TEST(Files, ExecutablePathReportedAndResolved) {
  auto reported = executablePath(false).value();
  auto resolved = executablePath(true).value();
  EXPECT_EQ(reported.filename(), "unit_tests");
  EXPECT_TRUE(resolved.is_absolute());
  EXPECT_TRUE(fs::equivalent(reported, resolved));
}

}  // namespace
}  // namespace vln::files
