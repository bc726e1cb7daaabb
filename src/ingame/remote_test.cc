#include "ingame/remote.h"

#include <gtest/gtest.h>

namespace vln::ingame::remote {
namespace {

// The two "not now" answers travel by name and come back as the very error
// values the network loop compares by identity; everything else keeps its
// text.
TEST(RemoteProtocol, AnswersRoundTrip) {
  EXPECT_EQ(answer({}), "ok");
  EXPECT_EQ(answer({}, "65550"), "ok 65550");
  EXPECT_EQ(answer(fail(ErrChatBoxHidden)), "later ErrChatBoxHidden");
  EXPECT_EQ(answer(fail(errors::wrap(ErrPlayerTyping, "send"))), "later ErrPlayerTyping");
  EXPECT_EQ(answer(fail("game window gone")), "error game window gone");
  EXPECT_EQ(answer(fail("two\nlines\r")), "error two lines ");

  EXPECT_EQ(parseAnswer("ok").value(), "");
  EXPECT_EQ(parseAnswer("ok 65550\r").value(), "65550");
  auto hidden = parseAnswer(answer(fail(ErrChatBoxHidden)));
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(errors::is(hidden.error(), ErrChatBoxHidden));
  auto typing = parseAnswer(answer(fail(ErrPlayerTyping)));
  ASSERT_FALSE(typing);
  EXPECT_TRUE(errors::is(typing.error(), ErrPlayerTyping));
  auto gone = parseAnswer("error game window gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "game window gone");
  EXPECT_FALSE(errors::is(gone.error(), ErrChatBoxHidden));

  for (std::string_view bad : {"", "OK", "later", "later ErrSomethingElse", "error", "fixme:ole:stub"}) {
    auto a = parseAnswer(bad);
    ASSERT_FALSE(a) << bad;
    EXPECT_EQ(a.error().text(), "unexpected answer \"" + std::string(bad) + "\"");
  }
}

TEST(RemoteProtocol, CommandsAndWindows) {
  auto c = parseCommand("find C:\\Games\\Age of Empires\\Empiresx.exe");
  EXPECT_EQ(c.verb, "find");
  EXPECT_EQ(c.arg, "C:\\Games\\Age of Empires\\Empiresx.exe");
  auto s = parseCommand("close");
  EXPECT_EQ(s.verb, "close");
  EXPECT_EQ(s.arg, "");

  EXPECT_EQ(parseWindow("0"), 0u);
  EXPECT_EQ(parseWindow("18446744073709551615"), UINT64_MAX);
  for (std::string_view bad : {"", "-1", "12a", " 12", "0x10", "18446744073709551616"}) {
    EXPECT_FALSE(parseWindow(bad).has_value()) << bad;
  }
}

TEST(RemoteProtocol, LinesTravelAsOneJsonLine) {
  std::vector<Line> lines = {{"Người chơi Đỏ", "42ms", "good"}, {"", "Ping: đang đo…", ""}, {"a\nb", "mất", "lost"}};
  std::string json = encodeLines(lines);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(decodeLines(json), lines);
  EXPECT_EQ(decodeLines("[]"), std::vector<Line>{});
  // A key left out reads as empty.
  EXPECT_EQ(decodeLines(R"([{"text":"35ms"}])"), (std::vector<Line>{{"", "35ms", ""}}));
  for (std::string_view bad : {"", "{}", "[1]", R"([{"name":5}])", "[{}] x"}) {
    EXPECT_FALSE(decodeLines(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vln::ingame::remote
