// Settings writes interrupted by a crash after every file operation, and by
// a power loss that takes every byte not flushed: the next start reads the
// settings from before or after the change, never fewer (the remembered
// session, the game folder, the install id stay).
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/config.h"
#include "testing/crashsim.h"
#include "testing/tempdir.h"

namespace vln::config {
namespace {

namespace fs = std::filesystem;

class ConfigCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = t_.path() / "home";
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldData_ = old;
    // The token's key lives in the user's data folder: inside the crash.
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (oldData_.empty()) {
      ::unsetenv("XDG_DATA_HOME");
    } else {
      ::setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    }
  }
  fs::path file() const { return root_ / "config" / "LangVelmora" / "config.json"; }

  vln::testing::TempDir t_;
  fs::path root_;
  std::string oldData_;
};

TEST_F(ConfigCrashTest, ChangingTheGameFolderKeepsTheRestWhereverItStops) {
  std::string installID;
  auto prepare = [&] {
    auto store = Store::LoadFrom(file());
    ASSERT_TRUE(store->SetToken("phiên-đăng-nhập"));
    ASSERT_TRUE(store->Update([](Config& c) {
      c.Username = "an";
      c.GameDir = "/games/old";
    }));
    installID = store->Get().InstallID;
  };
  auto scenario = [&] { (void)Store::LoadFrom(file())->Update([](Config& c) { c.GameDir = "/games/new"; }); };
  int seen = 0;
  int ops = vln::testing::CrashSim(root_, prepare, scenario).run([&](const vln::testing::CrashPoint& p) {
    ++seen;
    auto store = Store::LoadFrom(file());
    Config c = store->Get();
    EXPECT_TRUE(c.GameDir == "/games/old" || c.GameDir == "/games/new") << p.describe() << ": " << c.GameDir;
    EXPECT_EQ(c.Username, "an") << p.describe();
    EXPECT_EQ(store->Token(), "phiên-đăng-nhập") << p.describe();
    EXPECT_EQ(c.InstallID, installID) << p.describe();
    if (p.op == "end") {
      EXPECT_EQ(c.GameDir, "/games/new");
    }
  });
  EXPECT_GE(ops, 3) << "the write's flush, rename and folder flush";
  EXPECT_GE(seen, ops + 1);
}

TEST_F(ConfigCrashTest, FirstRememberedSessionIsReadBackOrNotThereAtAll) {
  // The first login that is remembered makes the token's key and writes
  // the settings: after a crash the token reads back whole, or the
  // player is simply asked to log in again (never a key that no longer
  // opens the stored token while the rest of the settings is gone).
  auto prepare = [&] { ASSERT_TRUE(Store::LoadFrom(file())->Update([](Config& c) { c.GameDir = "/games/aoe"; })); };
  auto scenario = [&] { (void)Store::LoadFrom(file())->SetToken("phiên-mới"); };
  int ops = vln::testing::CrashSim(root_, prepare, scenario).run([&](const vln::testing::CrashPoint& p) {
    auto store = Store::LoadFrom(file());
    EXPECT_EQ(store->Get().GameDir, "/games/aoe") << p.describe();
    std::string token = store->Token();
    EXPECT_TRUE(token.empty() || token == "phiên-mới") << p.describe() << ": " << token;
    if (p.op == "end") {
      EXPECT_EQ(token, "phiên-mới") << p.describe();
    }
  });
  EXPECT_GE(ops, 3);
}

}  // namespace
}  // namespace vln::config
