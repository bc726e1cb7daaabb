// The launch as a Linux player's client does it: the embedded 32-bit
// helper written to the settings folder and started through the real
// `wine` in the Wine prefix that holds the game folder. scripts/wine-test
// runs this with WINEPREFIX set to its own prefix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lobby/helper_path.h"
#include "lobby/launch.h"
#include "testing/tempdir.h"

namespace vln::lobby {
namespace {

namespace fs = std::filesystem;

class LobbyWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The helper is written below the settings folder: a private one.
    settings_ = new vln::testing::TempDir;
    ::setenv("XDG_CONFIG_HOME", settings_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete settings_;
    settings_ = nullptr;
  }
  static std::string prefix() {
    const char* p = std::getenv("WINEPREFIX");
    return p ? p : "";
  }
  static vln::testing::TempDir* settings_;
};

vln::testing::TempDir* LobbyWine::settings_ = nullptr;

TEST_F(LobbyWine, TheHelpersOwnErrorIsTheRunsError) {
  ASSERT_FALSE(prefix().empty()) << "run by scripts/wine-test, which sets WINEPREFIX";
  ASSERT_TRUE(embeddedHelper().has_value()) << "a build with the embedded helper";
  ASSERT_TRUE(Ready(prefix() + "/drive_c").has_value()) << "wine on PATH";

  struct Case {
    bool host;
    std::string firstStatus;
    std::string wantPrefix;  // of the helper's error
  } cases[] = {
      // Registered, then DirectPlay cannot start a game that is not there.
      {true, "Đang mở Age of Empires…", "không mở được game qua DirectPlay: "},
      // The guest's search: Wine's TCP/IP transport is a stub.
      {false, "Đang tìm trận của chủ phòng tại 127.0.0.1…", "DirectPlay lỗi 0x80004001"},
  };
  for (const auto& c : cases) {
    Options o{.Host = c.host,
              .GameDir = prefix() + "/drive_c/vln-no-such-game",
              .Exe = "Empiresx.exe",
              .Args = "",
              .Player = "Tí",
              .Session = "vln wine test",
              .HostIP = "127.0.0.1",
              .MaxPlayers = 8};
    std::vector<Event> events;
    Status st = lobby::Run(background(), [&](const Event& e) { events.push_back(e); }, o);
    ASSERT_FALSE(st.has_value()) << "the helper ended without an error";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().Event, "status");
    EXPECT_EQ(events.front().Message, c.firstStatus);
    EXPECT_EQ(events.back().Event, "error");
    EXPECT_EQ(st.error().text(), events.back().Message);
    EXPECT_EQ(st.error().text().rfind(c.wantPrefix, 0), 0u) << st.error().text();
  }
  // The helper file was written once, where HelperPath keeps it.
  auto path = HelperPath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path(), settings_->path() / "LangVelmora" / "bin");
}

}  // namespace
}  // namespace vln::lobby
