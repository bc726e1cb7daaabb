#include "lobby/failure.h"

#include <gtest/gtest.h>


namespace vln::lobby {
namespace {

// What the helper reports (helper/commands.cc and helper/dplay word them
// so) and what the player reads instead.
TEST(FailureTest, EveryHelperFailureBecomesOneSentenceWithoutItsCode) {
  struct Case {
    const char* helper;
    const char* sentenceStart;
    const char* meaning;
  };
  const Case cases[] = {
      {"không mở được game qua DirectPlay: DirectPlay lỗi 0x887703F2", "DirectPlay không chạy được Empiresx.exe",
       "DPERR_CANTCREATEPROCESS"},
      {"không mở được game qua DirectPlay: DirectPlay lỗi 0x887703FC", "DirectPlay không chạy được Empiresx.exe",
       "DPERR_APPNOTSTARTED"},
      {"không mở được game qua DirectPlay: DirectPlay lỗi 0x8877041A", "Game chưa được đăng ký với DirectPlay",
       "DPERR_UNKNOWNAPPLICATION"},
      {"DirectPlay lỗi 0x88770410", "Wine của game chưa có DirectPlay", "DPERR_NOSERVICEPROVIDER"},
      {"DirectPlay chưa được bật trên Windows (REGDB_E_CLASSNOTREG)", "Wine của game chưa có DirectPlay",
       "REGDB_E_CLASSNOTREG"},
      {"không tìm thấy dplayx.dll – hãy bật DirectPlay trong Windows", "Wine của game chưa có DirectPlay", ""},
      {"DirectPlay: không tìm thấy trận (DPERR_NOSESSIONS)", "Không thấy trận của chủ phòng", "DPERR_NOSESSIONS"},
      {"không thấy trận của chủ phòng. Chủ phòng đã mở game chưa? Kiểm tra kết nối LAN ảo",
       "Không thấy trận của chủ phòng", ""},
      {"DirectPlay lỗi 0x887700F0", "Không thấy trận của chủ phòng", "DPERR_TIMEOUT"},
      {"DirectPlay lỗi 0x8877014A", "Trận đã đủ người", "DPERR_NONEWPLAYERS"},
      {"DirectPlay lỗi 0x88770154", "Trận của chủ phòng không nhận mật khẩu", "DPERR_INVALIDPASSWORD"},
      {"DirectPlay lỗi 0x88770046", "Không tạo được trận DirectPlay", "DPERR_CANTCREATESESSION"},
      {"DirectPlay lỗi 0x8877000A", "Không đủ quyền", "DPERR_ACCESSDENIED"},
      {"không đăng ký được game với DirectPlay (cần quyền Administrator): Access is denied.", "Không đủ quyền", ""},
      {"đường dẫn game quá dài cho DirectPlay: thư mục game, tên file game và tham số cộng lại phải dưới 200 ký tự",
       "Đường dẫn thư mục game quá dài", ""},
      {"game Empiresx.exe không khởi động", "Game không tự khởi động", ""},
      {"DirectPlay lỗi 0x8007000E", "Máy không đủ bộ nhớ", "DPERR_NOMEMORY"},
      {"enum sessions: DirectPlay lỗi 0x80004001", "Không mở được game", "DPERR_UNSUPPORTED"},
      // Codes DirectPlay does not define and the run's own failures.
      {"DirectPlay lỗi 0x887712AB", "Không mở được game", ""},
      {"exit status 1", "Không mở được game", ""},
      {"--dir and --session are required", "Không mở được game", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.helper);
    Failure f = explainFailure(c.helper);
    std::string_view start = c.sentenceStart;
#ifdef _WIN32
    // Windows names its own place to turn DirectPlay on.
    if (start.starts_with("Wine")) start = "DirectPlay chưa được bật";
#endif
    EXPECT_TRUE(f.sentence.starts_with(start)) << f.sentence;
    EXPECT_EQ(f.meaning, c.meaning);
    // One sentence, about what to do, without the helper's code.
    EXPECT_NE(f.sentence.find("hãy"), std::string::npos) << f.sentence;
    EXPECT_EQ(f.sentence.find("0x"), std::string::npos) << f.sentence;
    EXPECT_TRUE(f.sentence.ends_with(".")) << f.sentence;
    EXPECT_EQ(f.sentence.find(". "), std::string::npos) << f.sentence;
  }
}

TEST(FailureTest, DirectPlayCodesAreReadFromTheHelpersText) {
  EXPECT_EQ(directPlayCode("không mở được game qua DirectPlay: DirectPlay lỗi 0x887703F2"), 0x887703F2u);
  EXPECT_EQ(directPlayCode("DirectPlay lỗi 0x887703F"), std::nullopt);
  EXPECT_EQ(directPlayCode("DirectPlay lỗi 0xZZ7703F2"), std::nullopt);
  EXPECT_EQ(directPlayCode("exit status 1"), std::nullopt);
  EXPECT_EQ(directPlayName(0x887703F2u), "DPERR_CANTCREATEPROCESS");
  EXPECT_EQ(directPlayName(0x88770000u), "");
}

}  // namespace
}  // namespace vln::lobby
