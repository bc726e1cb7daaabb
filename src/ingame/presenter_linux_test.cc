#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <cstdlib>

#include "base/log.h"
#include "ingame/ingame.h"
#include "lobby/launch.h"
#include "testing/tempdir.h"

namespace vln::ingame {
namespace {

// Without Wine the game's window is out of reach: the presenter finds none,
// refuses to start the box or type, starts nothing, and says so in the log
// once.
TEST(LinuxPresenter, WithoutWineSaysOnceThatTheBoxIsNotAvailable) {
  vln::testing::TempDir t;
  ASSERT_TRUE(log::openFile(t.path() / "client.log").has_value());
  std::filesystem::create_directory(t.path() / "empty");
  const std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (t.path() / "empty").c_str(), 1);
  int programAsked = 0;
  auto p = hostPresenter({.ready = [] { return lobby::Ready("/home/p/.wine/drive_c/AOE"); },
                          .program = [&]() -> Result<std::filesystem::path> {
                            ++programAsked;
                            return fail("no helper here");
                          },
                          .prefix = [] { return std::string("/home/p/.wine"); }});
  EXPECT_EQ(p->GameWindow("/games/empires2.exe"), 0u);
  EXPECT_FALSE(p->Visible(1));
  auto st = p->StartOverlay([] { return uint64_t{0}; }, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "ping overlay: not available on this platform");
  p->SetLines({{"Tèo", "35ms", "good"}});
  auto sent = p->Send(1, "[Ping] 35ms");
  ASSERT_FALSE(sent);
  EXPECT_FALSE(errors::is(sent.error(), ErrChatBoxHidden));
  EXPECT_FALSE(errors::is(sent.error(), ErrPlayerTyping));
  EXPECT_FALSE(p->StartOverlay([] { return uint64_t{0}; }, false));
  p->CloseOverlay();
  ::setenv("PATH", oldPath.c_str(), 1);
  log::closeFile();
  EXPECT_EQ(programAsked, 0);

  std::ifstream in(t.path() / "client.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t first = all.find("ping overlay: not available on this platform");
  ASSERT_NE(first, std::string::npos) << all;
  EXPECT_EQ(all.find("ping overlay: not available on this platform", first + 1), std::string::npos) << all;
}

}  // namespace
}  // namespace vln::ingame
