// The game unit's Windows side under Wine: the installer's registry values
// in both views, the compatibility layers, the process snapshot.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>

#include "game/game.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/windows/testutil.h"

namespace vln::game {
namespace {

namespace fs = std::filesystem;
using platform::Hive;

constexpr const char* kWowKey = "SOFTWARE\\WOW6432Node\\Microsoft\\Games\\Age of Empires\\1.00";
constexpr const char* kKey = "SOFTWARE\\Microsoft\\Games\\Age of Empires\\1.00";
constexpr const char* kLayers = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

void put(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << "game";
}

class GameWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / toPath(platform::testing::uniqueName("Trò chơi AOE"));
    put(dir_ / "Empiresx.exe");
    // A valid fixed folder that the registry must win over.
    put("C:\\AOE\\Empiresx.exe");
    clear();
  }
  void TearDown() override {
    clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove_all("C:\\AOE", ec);
  }
  static void clear() {
    (void)platform::deleteRegistryValue(Hive::LocalMachine, kWowKey, "EXE Path");
    (void)platform::deleteRegistryValue(Hive::LocalMachine, kKey, "EXE Path");
  }
  fs::path dir_;
};

TEST_F(GameWindows, RegistryValueInThe32BitViewWinsOverFixedFolders) {
  EXPECT_EQ(DetectDir(), "C:\\AOE");
  ASSERT_TRUE(platform::setRegistryString(Hive::LocalMachine, kWowKey, "EXE Path", fromPath(dir_)));
  // The 32-bit programs' view is where a 32-bit installer wrote it.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Games\\Age of Empires\\1.00", 0,
                          KEY_QUERY_VALUE | KEY_WOW64_32KEY, &k),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(DetectDir(), fromPath(dir_));

  // Both keys: the second one (the 64-bit view) is tried first.
  fs::path other = dir_ / "khác";
  put(other / "EMPIRES.EXE");
  ASSERT_TRUE(platform::setRegistryString(Hive::LocalMachine, kKey, "EXE Path", fromPath(other)));
  auto c = detectCandidates();
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[0], fromPath(other));
  EXPECT_EQ(c[1], fromPath(dir_));
  EXPECT_EQ(c[6], "C:\\AOE");
  EXPECT_EQ(DetectDir(), fromPath(other));
}

TEST_F(GameWindows, FolderCheckLeavesLetterCaseToTheFileSystem) {
  fs::path lowerCase = dir_ / "lower";
  put(lowerCase / "empiresx.exe");
  EXPECT_TRUE(ValidateDir(fromPath(lowerCase)));
  EXPECT_FALSE(ValidateDir(fromPath(dir_ / "missing")));
}

TEST(GameWindowsCompat, SetsAndRemovesTheLayersValue) {
  const std::string exe = "C:\\Trò chơi\\AOE\\Empiresx.exe";
  ASSERT_TRUE(SetCompatLayers(exe, "WIN98 RUNASADMIN"));
  EXPECT_EQ(platform::registryString(Hive::CurrentUser, kLayers, exe).value_or(""), "WIN98 RUNASADMIN");
  ASSERT_TRUE(SetCompatLayers(exe, ""));
  EXPECT_FALSE(platform::registryString(Hive::CurrentUser, kLayers, exe));
  EXPECT_TRUE(SetCompatLayers(exe, "")) << "removing a value that is not there is no error";
}

TEST(GameWindowsCheat, SnapshotListsEachToolOnceAsWindowsNamesIt) {
  fs::path tool = fs::temp_directory_path() / toPath(platform::testing::uniqueName("cheat")) / "CheatEngine-x86_64.exe";
  fs::create_directories(tool.parent_path());
  fs::copy_file(platform::testing::childExe(), tool);
  auto a = platform::Process::start(fromPath(tool), {"sleep"});
  auto b = platform::Process::start(fromPath(tool), {"sleep"});
  ASSERT_TRUE(a && b);
  auto found = CheatTools();
  (*a)->kill();
  (*b)->kill();
  (void)(*a)->wait();
  (void)(*b)->wait();
  std::error_code ec;
  fs::remove_all(tool.parent_path(), ec);
  EXPECT_EQ(std::count(found.begin(), found.end(), "CheatEngine-x86_64.exe"), 1);
  auto names = platform::processNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "windows_tests.exe"), names.end());
}

}  // namespace
}  // namespace vln::game
