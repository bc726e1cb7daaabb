#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/windows/testutil.h"

namespace vln::platform {
namespace {

namespace fs = std::filesystem;

TEST(UserConfigDir, IsTheRoamingAppDataFolder) {
  const fs::path dir = userConfigDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(dir.is_absolute()) << dir;
  std::error_code ec;
  EXPECT_TRUE(fs::is_directory(dir, ec)) << dir;
  EXPECT_EQ(dir.filename(), fs::path(L"Roaming")) << dir;
  // The shell and the environment name the same folder.
  const std::wstring env = win::environmentValue(L"APPDATA");
  ASSERT_FALSE(env.empty());
  EXPECT_TRUE(fs::equivalent(dir, fs::path(env), ec)) << dir << " vs " << fs::path(env);
}

TEST(ProgramPath, NamesThisTestProgram) {
  auto p = programPath();
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_TRUE(p->is_absolute()) << *p;
  EXPECT_EQ(p->filename(), fs::path(L"windows_tests.exe")) << *p;
  std::error_code ec;
  EXPECT_TRUE(fs::is_regular_file(*p, ec)) << *p;
}

class CreateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::path(win::widen(testing::uniqueName("files")).value());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(CreateFileTest, CreatesAndTruncates) {
  // A Vietnamese file name must reach the system as UTF-16 intact.
  const fs::path path = dir_ / fs::path(win::widen("cài đặt ✓.json").value());
  const std::string data = std::string("{\"token\":\"x\"}\n\0\xff", 16);

  auto f = createFile(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(f.has_value()) << f.error().text();
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), *f), data.size());
  ASSERT_EQ(std::fclose(*f), 0);
  EXPECT_EQ(contents(path), data);  // binary: no "\r\n" translation

  auto again = createFile(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  ASSERT_GE(std::fputs("{}", *again), 0);
  ASSERT_EQ(std::fclose(*again), 0);
  EXPECT_EQ(contents(path), "{}");
}

TEST_F(CreateFileTest, MissingFolderFails) {
  const fs::path path = dir_ / L"no-such-folder" / L"settings.json";
  auto f = createFile(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().text().rfind("create ", 0), 0u) << f.error().text();
  EXPECT_NE(f.error().text().find("settings.json"), std::string::npos) << f.error().text();
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace vln::platform
