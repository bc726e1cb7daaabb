#include "helper/text.h"

#include <gtest/gtest.h>

#include "helper/dplay.h"

namespace vln::helper {
namespace {

using namespace std::chrono_literals;

TEST(HelperText, DurationText) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  for (const Case& c : {Case{0ns, "0s"}, Case{400us, "0s"}, Case{500us, "1ms"}, Case{850ms, "850ms"},
                        Case{849'600us, "850ms"}, Case{999'499us, "999ms"}, Case{999'500us, "1s"}, Case{1s, "1s"},
                        Case{1250ms, "1.25s"}, Case{1'004'600us, "1.005s"}, Case{62'500ms, "1m2.5s"}, Case{60s, "1m0s"},
                        Case{3600s + 1ms, "1h0m0.001s"}, Case{-1500ms, "-1.5s"}}) {
    EXPECT_EQ(durationText(c.d), c.text) << c.d.count();
  }
}

TEST(HelperText, Quote) {
  EXPECT_EQ(quote("host"), "\"host\"");
  EXPECT_EQ(quote(""), "\"\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("tab\there\x01\x7f"), "\"tab\\there\\x01\\x7f\"");
  EXPECT_EQ(quote("Phòng"), "\"Phòng\"");
  EXPECT_EQ(quote("\xff\xc3"), "\"\\xff\\xc3\"");
}

TEST(HelperText, EqualFold) {
  EXPECT_TRUE(equalFold("Empiresx.exe", "EMPIRESX.EXE"));
  EXPECT_TRUE(equalFold("Đế Chế.exe", "đế chế.EXE"));
  EXPECT_TRUE(equalFold("ÀÉÔ", "àéô"));
  EXPECT_TRUE(equalFold("ƠƯ", "ơư"));
  EXPECT_FALSE(equalFold("Empiresx.exe", "Empires.exe"));
  EXPECT_FALSE(equalFold("Empiresx.exe", "Empiresx.exe "));
  EXPECT_FALSE(equalFold("a.exe", "b.exe"));
  EXPECT_TRUE(equalFold("\xff", "\xff"));
  EXPECT_FALSE(equalFold("\xff", "\xfe"));
}

TEST(HelperText, HresultTexts) {
  EXPECT_EQ(hresultError(0x80040154).text(), "DirectPlay chưa được bật trên Windows (REGDB_E_CLASSNOTREG)");
  EXPECT_EQ(hresultError(0x887700DC).text(), "không tìm thấy trận (DPERR_NOSESSIONS)");
  EXPECT_EQ(hresultError(0x80004001).text(), "DirectPlay lỗi 0x80004001");
  EXPECT_EQ(hresultError(0x8877000E).text(), "DirectPlay lỗi 0x8877000E");
  EXPECT_EQ(hresultOf(hresultError(0x8877001E)), 0x8877001Eu);
  EXPECT_EQ(hresultOf(errors::wrap(hresultError(0x8877001E), "DirectPlay")), 0x8877001Eu);
  EXPECT_EQ(hresultOf(Error("x")), std::nullopt);
  EXPECT_TRUE(failed(0x80004001));
  EXPECT_FALSE(failed(1));
}

TEST(HelperText, GuidString) {
  EXPECT_EQ(guidString(kAoeApplication), "{8701C5C1-337B-11D2-839B-00609707F508}");
  EXPECT_EQ(guidString(kSpTcpIp), "{36E95EE0-8577-11CF-960C-0080C7534E82}");
}

}  // namespace
}  // namespace vln::helper
