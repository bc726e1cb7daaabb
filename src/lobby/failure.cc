#include "lobby/failure.h"

#include <array>
#include <charconv>

namespace vln::lobby {

namespace {

// DirectPlay's own failures are MAKE_DPHRESULT(n): facility 0x877 (_FACDP).
constexpr uint32_t dp(uint32_t n) { return 0x88770000u + n; }

// What the player can do, one sentence per kind of failure.
#ifdef _WIN32
constexpr char kNoDirectPlay[] =
    "DirectPlay chưa được bật trên máy này: hãy bật DirectPlay trong \"Bật hoặc tắt tính năng Windows\" "
    "(mục Legacy Components) rồi tạo hoặc vào phòng lại.";
#else
constexpr char kNoDirectPlay[] =
    "Wine của game chưa có DirectPlay: hãy cài DirectPlay vào prefix của game (winetricks directplay) "
    "rồi tạo hoặc vào phòng lại.";
#endif
constexpr char kGameNotStarted[] =
    "DirectPlay không chạy được Empiresx.exe: hãy kiểm tra thư mục game trong Cài đặt (game mở được khi bấm "
    "trực tiếp) rồi thử lại.";
constexpr char kNotRegistered[] =
    "Game chưa được đăng ký với DirectPlay: hãy mở Zera Velmora bằng quyền Administrator một lần rồi tạo hoặc vào "
    "phòng lại.";
constexpr char kNoAccess[] =
    "Không đủ quyền để đăng ký game với DirectPlay: hãy mở Zera Velmora bằng quyền Administrator rồi thử lại.";
constexpr char kNoHostGame[] =
    "Không thấy trận của chủ phòng: hãy nhờ chủ phòng mở lại game, kiểm tra kết nối LAN ảo rồi vào phòng lại.";
constexpr char kFull[] = "Trận đã đủ người hoặc đã bắt đầu: hãy chọn phòng khác hoặc chờ trận sau.";
constexpr char kPassword[] = "Trận của chủ phòng không nhận mật khẩu này: hãy nhờ chủ phòng tạo lại phòng rồi vào lại.";
constexpr char kNoSession[] =
    "Không tạo được trận DirectPlay trên máy này: hãy đóng các game khác đang chạy rồi tạo phòng lại.";
constexpr char kMemory[] = "Máy không đủ bộ nhớ để mở game: hãy đóng bớt chương trình rồi thử lại.";
constexpr char kPathTooLong[] =
    "Đường dẫn thư mục game quá dài cho DirectPlay: hãy chuyển game sang thư mục ngắn hơn (ví dụ C:\\AoE) rồi "
    "chọn lại trong Cài đặt.";
constexpr char kGameDidNotRun[] =
    "Game không tự khởi động: hãy thử mở Empiresx.exe trực tiếp một lần, sửa lỗi nó báo (nếu có) rồi thử lại.";
constexpr char kOther[] =
    "Không mở được game: hãy thử lại, nếu vẫn lỗi hãy gửi tệp client.log trong thư mục cài đặt cho ban quản trị.";

struct Known {
  uint32_t code;
  const char* name;
  const char* sentence;
};

// The codes of dplay.h (and the COM codes it reuses) that the helper's
// calls can return; a code not listed gets kOther.
constexpr std::array kKnown = {
    Known{0x80040154u, "REGDB_E_CLASSNOTREG", kNoDirectPlay},
    Known{0x80004002u, "E_NOINTERFACE", kNoDirectPlay},
    Known{dp(1030), "DPERR_INVALIDINTERFACE", kNoDirectPlay},
    Known{dp(1040), "DPERR_NOSERVICEPROVIDER", kNoDirectPlay},
    Known{dp(1080), "DPERR_SERVICEPROVIDERLOADED", kNoDirectPlay},
    Known{dp(1010), "DPERR_CANTCREATEPROCESS", kGameNotStarted},
    Known{dp(1020), "DPERR_APPNOTSTARTED", kGameNotStarted},
    Known{dp(1050), "DPERR_UNKNOWNAPPLICATION", kNotRegistered},
    Known{dp(1100), "DPERR_NOTREGISTERED", kNotRegistered},
    Known{dp(10), "DPERR_ACCESSDENIED", kNoAccess},
    Known{dp(220), "DPERR_NOSESSIONS", kNoHostGame},
    Known{dp(240), "DPERR_TIMEOUT", kNoHostGame},
    Known{dp(170), "DPERR_NOCONNECTION", kNoHostGame},
    Known{dp(200), "DPERR_NONAMESERVERFOUND", kNoHostGame},
    Known{dp(310), "DPERR_SESSIONLOST", kNoHostGame},
    Known{dp(350), "DPERR_CONNECTING", kNoHostGame},
    Known{dp(360), "DPERR_CONNECTIONLOST", kNoHostGame},
    Known{dp(40), "DPERR_CANTADDPLAYER", kFull},
    Known{dp(330), "DPERR_NONEWPLAYERS", kFull},
    Known{dp(20), "DPERR_ACTIVEPLAYERS", kFull},
    Known{dp(340), "DPERR_INVALIDPASSWORD", kPassword},
    Known{dp(70), "DPERR_CANTCREATESESSION", kNoSession},
    Known{dp(290), "DPERR_CANNOTCREATESERVER", kNoSession},
    Known{0x8007000Eu, "DPERR_NOMEMORY", kMemory},
    Known{dp(5), "DPERR_ALREADYINITIALIZED", kOther},
    Known{dp(30), "DPERR_BUFFERTOOSMALL", kOther},
    Known{dp(90), "DPERR_EXCEPTION", kOther},
    Known{0x80004005u, "DPERR_GENERIC", kOther},
    Known{dp(120), "DPERR_INVALIDFLAGS", kOther},
    Known{dp(130), "DPERR_INVALIDOBJECT", kOther},
    Known{0x80070057u, "DPERR_INVALIDPARAMS", kOther},
    Known{dp(190), "DPERR_NOMESSAGES", kOther},
    Known{dp(230), "DPERR_SENDTOOBIG", kOther},
    Known{dp(250), "DPERR_UNAVAILABLE", kOther},
    Known{0x80004001u, "DPERR_UNSUPPORTED", kOther},
    Known{dp(270), "DPERR_BUSY", kOther},
    Known{dp(280), "DPERR_USERCANCEL", kOther},
    Known{dp(320), "DPERR_UNINITIALIZED", kOther},
    Known{dp(1000), "DPERR_BUFFERTOOLARGE", kOther},
    Known{dp(1070), "DPERR_NOTLOBBIED", kOther},
    Known{dp(1090), "DPERR_ALREADYREGISTERED", kOther},
};

const Known* known(uint32_t code) {
  for (const auto& k : kKnown) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<uint32_t> directPlayCode(std::string_view text) {
  constexpr std::string_view kMark = "DirectPlay lỗi 0x";
  size_t at = text.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view hex = text.substr(at + kMark.size(), 8);
  if (hex.size() != 8) return std::nullopt;
  uint32_t code = 0;
  auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
  if (ec != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
  return code;
}

std::string_view directPlayName(uint32_t code) {
  const Known* k = known(code);
  return k ? k->name : "";
}

Failure explainFailure(std::string_view message) {
  if (auto code = directPlayCode(message)) {
    if (const Known* k = known(*code)) return {k->sentence, k->name};
    return {kOther, ""};
  }
  // The helper's texts of its own (helper/commands.cc, helper/dplay), some
  // of which name the code they stand for.
  if (has(message, "REGDB_E_CLASSNOTREG")) return {kNoDirectPlay, "REGDB_E_CLASSNOTREG"};
  if (has(message, "dplayx.dll")) return {kNoDirectPlay, ""};
  if (has(message, "DPERR_NOSESSIONS")) return {kNoHostGame, "DPERR_NOSESSIONS"};
  if (has(message, "không thấy trận của chủ phòng")) return {kNoHostGame, ""};
  if (has(message, "cần quyền Administrator")) return {kNoAccess, ""};
  if (has(message, "đường dẫn game quá dài")) return {kPathTooLong, ""};
  if (has(message, "không khởi động")) return {kGameDidNotRun, ""};
  return {kOther, ""};
}

}  // namespace vln::lobby
