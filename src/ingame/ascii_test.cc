#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ingame/ingame.h"

namespace vln::ingame {
namespace {

std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

TEST(ASCII, FoldsEveryVietnameseLetterToItsBaseLetterOfTheSameCase) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> rows = {
      {"àáảãạăằắẳẵặâầấẩẫậ", "aaaaaaaaaaaaaaaaa"},
      {"ÀÁẢÃẠĂẰẮẲẴẶÂẦẤẨẪẬ", "AAAAAAAAAAAAAAAAA"},
      {"èéẻẽẹêềếểễệ", "eeeeeeeeeee"},
      {"ÈÉẺẼẸÊỀẾỂỄỆ", "EEEEEEEEEEE"},
      {"ìíỉĩị", "iiiii"},
      {"ÌÍỈĨỊ", "IIIII"},
      {"òóỏõọôồốổỗộơờớởỡợ", "ooooooooooooooooo"},
      {"ÒÓỎÕỌÔỒỐỔỖỘƠỜỚỞỠỢ", "OOOOOOOOOOOOOOOOO"},
      {"ùúủũụưừứửữự", "uuuuuuuuuuu"},
      {"ÙÚỦŨỤƯỪỨỬỮỰ", "UUUUUUUUUUU"},
      {"ỳýỷỹỵ", "yyyyy"},
      {"ỲÝỶỸỴ", "YYYYY"},
      {"đ", "d"},
      {"Đ", "D"},
  };
  size_t letters = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(ASCII(r.in), r.want) << r.in;
    letters += r.want.size();
  }
  EXPECT_EQ(letters, 134u);
}

TEST(ASCII, NoOtherCharacterOutsideASCIISurvives) {
  // Every code point from U+0080 up: only the 134 letters give something.
  size_t kept = 0;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; cp++) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string out = ASCII(utf8(cp));
    if (out.empty()) continue;
    kept++;
    ASSERT_EQ(out.size(), 1u) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(out[0]))) << std::hex << static_cast<uint32_t>(cp);
  }
  EXPECT_EQ(kept, 134u);
}

TEST(ASCII, Cases) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"player name", "Người chơi Đỏ", "Nguoi choi Do"},
      {"status sentence", "Mất kết nối", "Mat ket noi"},
      {"ping line", "[Ping] 35ms - Tot", "[Ping] 35ms - Tot"},
      {"emoji dropped", "Tí 🎮 Hoa", "Ti  Hoa"},
      {"tab and line feed dropped", "a\tb\nc\r", "abc"},
      {"ellipsis dropped", "chờ…", "cho"},
      {"DEL and controls dropped", std::string("x\x7f\x01y\0z", 6), "xyz"},
      {"printable ends kept", " ~", " ~"},
      {"latin letters outside the table dropped", "Ñoño Ça ü", "oo a "},
      {"combining accent dropped, base kept", "a\xcc\x81", "a"},
      {"stray continuation byte", "a\x80" "b", "ab"},
      {"cut-short sequence keeps the next byte", "\xc3" "A\xe1\xbb", "A"},
      {"overlong slash", "\xc0\xaf" "x", "x"},
      {"encoded surrogate", "\xed\xa0\x80" "x", "x"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80" "x", "x"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ASCII(c.in), c.want) << c.name;
}

TEST(ChatText, FoldsThenCutsToSixtyCharacters) {
  std::string eighty;
  for (int i = 0; i < 80; i++) eighty += static_cast<char>('a' + i % 26);
  EXPECT_EQ(chatText(eighty), eighty.substr(0, 60));
  // The cut counts folded characters, not the bytes of the UTF-8 input.
  std::string vietnamese;
  for (int i = 0; i < 70; i++) vietnamese += "ệ";
  EXPECT_EQ(chatText(vietnamese), std::string(60, 'e'));
  // Dropped characters do not count.
  EXPECT_EQ(chatText("🎮🎮🎮[Ping] 35ms"), "[Ping] 35ms");
}

}  // namespace
}  // namespace vln::ingame
