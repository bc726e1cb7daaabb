#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/log.h"
#include "ingame/ingame.h"
#include "testing/tempdir.h"

namespace vln::ingame {
namespace {

// Linux has no game window within reach: the presenter finds none, refuses
// to start the box or type, and says so in the log once.
TEST(LinuxPresenter, SaysOnceThatTheBoxIsNotAvailable) {
  vln::testing::TempDir t;
  ASSERT_TRUE(log::openFile(t.path() / "client.log").has_value());
  auto p = hostPresenter();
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
  log::closeFile();

  std::ifstream in(t.path() / "client.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t first = all.find("ping overlay: not available on this platform");
  ASSERT_NE(first, std::string::npos) << all;
  EXPECT_EQ(all.find("ping overlay: not available on this platform", first + 1), std::string::npos) << all;
}

}  // namespace
}  // namespace vln::ingame
