#include "lobby/helper_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/crypto.h"
#include "base/files.h"
#include "testing/filemode.h"
#include "testing/tempdir.h"

namespace vln::lobby {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) { return files::readFile(p).value_or("<unreadable>"); }

TEST(HelperPath, WrittenOnceThenReusedAndANewVersionGoesBeside) {
  testing::TempDir tmp;
  const std::string v1 = "MZ helper one";
  const std::string v2 = "MZ helper two";
  HelperSource src{v1, tmp.path() / "LangVelmora", std::nullopt};

  auto first = helperPathFor(src);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(*first, tmp.path() / "LangVelmora" / "bin" / ("vln-lobby-" + crypto::sha256Hex(v1).substr(0, 8) + ".exe"));
  EXPECT_EQ(read(*first), v1);
  EXPECT_FALSE(fs::exists(first->string() + ".tmp"));
  if (testing::kFileModes) {
    EXPECT_EQ(testing::modeOf(*first), 0755u);
    EXPECT_EQ(testing::modeOf(first->parent_path()), 0755u);
  }

  // A second launch finds the file and neither reads nor rewrites it.
  files::writeAtomic(*first, "changed on disk", static_cast<fs::perms>(0755)).value();
  auto again = helperPathFor(src);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(read(*first), "changed on disk");

  // Another helper version: a second file, the first stays.
  src.embedded = v2;
  auto second = helperPathFor(src);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(second->parent_path(), first->parent_path());
  EXPECT_EQ(read(*second), v2);
  EXPECT_TRUE(fs::exists(*first));
}

TEST(HelperPath, ABuildWithoutTheHelperUsesTheOneBesideTheProgram) {
  testing::TempDir tmp;
  const fs::path program = tmp.path() / "app" / "zera-velmora";
  fs::create_directories(program.parent_path());
  HelperSource src{std::nullopt, tmp.path() / "settings", program};
  auto missing = helperPathFor(src);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "thiếu thành phần mở game (vln-lobby.exe), hãy cài lại phần mềm");

  std::ofstream(program.parent_path() / "vln-lobby.exe") << "MZ";
  auto beside = helperPathFor(src);
  ASSERT_TRUE(beside.has_value()) << beside.error().text();
  EXPECT_EQ(*beside, program.parent_path() / "vln-lobby.exe");
  EXPECT_FALSE(fs::exists(tmp.path() / "settings"));
}

TEST(HelperPath, AFolderThatCannotBeMadeIsTheError) {
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "settings") << "a file where the folder should be";
  HelperSource src{std::string_view("MZ"), tmp.path() / "settings", std::nullopt};
  EXPECT_FALSE(helperPathFor(src).has_value());
}

TEST(HelperPath, TheBuildCarriesThe32BitWindowsHelper) {
  const auto exe = embeddedHelper();
  if (!exe) GTEST_SKIP() << "built without the MinGW i686 compiler: no helper embedded";
  ASSERT_GT(exe->size(), 0x200u);
  EXPECT_EQ(exe->substr(0, 2), "MZ");
  // The PE header: "PE\0\0" and the machine type of 32-bit x86 (0x14c).
  const auto at = static_cast<size_t>(static_cast<uint8_t>((*exe)[0x3c])) |
                  static_cast<size_t>(static_cast<uint8_t>((*exe)[0x3d])) << 8;
  ASSERT_LT(at + 6, exe->size());
  EXPECT_EQ(exe->substr(at, 4), std::string_view("PE\0\0", 4));
  EXPECT_EQ(static_cast<uint8_t>((*exe)[at + 4]) | static_cast<uint8_t>((*exe)[at + 5]) << 8, 0x14c);
}

}  // namespace
}  // namespace vln::lobby
