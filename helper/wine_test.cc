// The helper program under Wine: vln-lobby.exe started as the client starts
// it, against Wine's dplayx.dll. Wine's DirectPlay registers and launches a
// game for real (the fake game reports what its lobby handed it), but its
// TCP/IP transport and lobby messages are stubs, so "join", "selftest" and
// "testhost" end in the stub's error; those are asserted exactly.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "helper/dplay.h"
#include "helper/dplay/dplay.h"
#include "platform/platform.h"
#include "platform/windows/winutil.h"

namespace vln::helper {
namespace {

namespace fs = std::filesystem;
using platform::win::narrow;

fs::path binDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, n)).parent_path();
}

struct Ran {
  int code = -1;
  std::string output;
  std::vector<nlohmann::json> events;  // the lines that are JSON objects
};

Ran runProgram(const std::string& program, const std::vector<std::string>& args) {
  Ran r;
  auto p = platform::Process::start(program, args);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
  if (!p) return r;
  char buf[4096];
  for (;;) {
    auto n = (*p)->read(buf, sizeof(buf));
    if (!n || *n == 0) break;
    r.output.append(buf, *n);
  }
  Status st = (*p)->wait();
  r.code = 0;
  if (!st) {
    const auto* exit = errors::as<platform::ExitCode>(st.error());
    r.code = exit ? exit->code : -1;
  }
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '{') r.events.push_back(nlohmann::json::parse(line));
  }
  return r;
}

Ran runHelper(const std::vector<std::string>& args) { return runProgram(narrow((binDir() / L"vln-lobby.exe").native()), args); }

std::vector<std::string> names(const Ran& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events) out.push_back(e.at("event").get<std::string>());
  return out;
}

std::string guidHex(const Guid& g) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((g.data1 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) bytes += static_cast<char>((g.data2 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) bytes += static_cast<char>((g.data3 >> (8 * i)) & 0xFF);
  for (uint8_t b : g.data4) bytes += static_cast<char>(b);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string hexOf(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The game's registration as reg.exe shows it in one registry view.
struct RegQuery {
  int code = -1;
  std::map<std::string, std::string> values;
};

RegQuery regQuery(const char* view) {
  const std::string key = std::string("HKLM\\") + kAoeRegistryKey;
  Ran r = runProgram("reg", {"query", key, view});
  RegQuery q;
  q.code = r.code;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t type = line.find("    REG_SZ");
    if (type == std::string::npos) continue;
    const size_t start = line.find_first_not_of(' ');
    std::string value = line.substr(type + 10);
    value.erase(0, value.find_first_not_of(' '));
    q.values[line.substr(start, type - start)] = value;
  }
  return q;
}

// A game folder holding the fake game under the game's name.
class GameFolder {
 public:
  GameFolder() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    dir_ = fs::path(tmp) / (L"vln-helper-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64()));
    fs::create_directories(dir_);
    fs::copy_file(binDir() / L"vln_fakegame.exe", dir_ / L"Empiresx.exe");
  }
  ~GameFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path() const { return narrow(dir_.native()); }
  std::map<std::string, std::string> dump() const {
    std::map<std::string, std::string> out;
    std::ifstream in(dir_ / L"lobby-dump.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const size_t sp = line.find(' ');
      if (sp != std::string::npos) out[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return out;
  }

 private:
  fs::path dir_;
};

// The first program in a Wine prefix that needs a desktop (COM's hidden
// window in the helper, the fake game's start) makes Wine start
// explorer.exe, which then lives as long as the prefix's server and can
// keep the pipe of the program that started it open: our reads would never
// see its end. Making a window here first lets this test program start it,
// with no pipe of ours around.
class DesktopFirst : public ::testing::Environment {
 public:
  void SetUp() override {
    HWND w = CreateWindowExW(0, L"STATIC", L"vln", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (w != nullptr) DestroyWindow(w);
  }
};
const auto* const desktopFirst = ::testing::AddGlobalTestEnvironment(new DesktopFirst);

TEST(HelperWine, RegisterAOEWritesFiveValuesInThe32BitView) {
  auto dp = dplay::New();
  ASSERT_TRUE(dp->RegisterAOE("C:\\Games\\Age of Empires\\\\", "Empiresx.exe", "").has_value());
  const RegQuery q32 = regQuery("/reg:32");
  ASSERT_EQ(q32.code, 0);
  const std::map<std::string, std::string> want = {
      {"Guid", "{8701C5C1-337B-11D2-839B-00609707F508}"},
      {"File", "Empiresx.exe"},
      {"Path", "C:\\Games\\Age of Empires"},
      {"CommandLine", ""},
      {"CurrentDirectory", "C:\\Games\\Age of Empires"},
  };
  EXPECT_EQ(q32.values, want);
  // The 64-bit view stays untouched.
  const RegQuery q64 = regQuery("/reg:64");
  EXPECT_NE(q64.code, 0);
  EXPECT_TRUE(q64.values.empty());
}

TEST(HelperWine, HostLaunchesTheGameInsideANewSessionAndFollowsItToItsEnd) {
  GameFolder game;
  const std::string player = "Trần Văn Đức";
  Ran r = runHelper({"host", "--dir", game.path() + "\\", "--exe", "Empiresx.exe", "--args", "1500", "--player",
                     player, "--session", "Phòng Wine", "--max", "6"});
  ASSERT_EQ(r.code, 0) << r.output;
  // Wine refuses lobby messages with an error; each is dropped and the
  // watch goes on to the game's end.
  ASSERT_EQ(names(r), (std::vector<std::string>{"status", "launched", "game_started", "exited"})) << r.output;
  EXPECT_EQ(r.events[0].at("message"), "Đang mở Age of Empires…");

  const auto dump = game.dump();
  ASSERT_EQ(dump.count("result"), 1u) << r.output;
  EXPECT_EQ(dump.at("result"), "00000000");
  EXPECT_EQ(r.events[2].at("pid").get<uint32_t>(), std::stoul(dump.at("pid")));
  EXPECT_EQ(dump.at("args"), game.path() + "\\Empiresx.exe 1500");
  EXPECT_EQ(dump.at("flags"), "2");  // DPLCONNECTION_CREATESESSION
  EXPECT_EQ(dump.at("session_flags"), "40");  // DPSESSION_KEEPALIVE
  EXPECT_EQ(dump.at("instance"), std::string(32, '0'));
  EXPECT_EQ(dump.at("application"), guidHex(kAoeApplication));
  EXPECT_EQ(dump.at("max"), "6");
  EXPECT_EQ(dump.at("session"), hexOf("Phòng Wine"));
  // The player's name arrives as the UTF-8 bytes the client passed.
  EXPECT_EQ(dump.at("short"), hexOf(player));
  EXPECT_EQ(dump.at("long"), hexOf(player));
  EXPECT_EQ(dump.at("sp"), guidHex(kSpTcpIp));
  // The host's address: the TCP/IP provider and an empty Internet address.
  EXPECT_NE(dump.at("address").find(guidHex(kSpTcpIp)), std::string::npos);
  EXPECT_NE(dump.at("address").find(guidHex(kAidInet) + "01000000" + "00"), std::string::npos);

  const RegQuery q = regQuery("/reg:32");
  EXPECT_EQ(q.values.at("Path"), game.path());
  EXPECT_EQ(q.values.at("CommandLine"), "1500");
}

TEST(HelperWine, StubbedTransportEndsJoinSelftestAndTesthostWithItsError) {
  GameFolder game;
  Ran join = runHelper({"join", "--dir", game.path(), "--session", "x", "--host", "127.0.0.1", "--wait", "2"});
  EXPECT_EQ(join.code, 1) << join.output;
  ASSERT_EQ(names(join), (std::vector<std::string>{"status", "error"})) << join.output;
  EXPECT_EQ(join.events[0].at("message"), "Đang tìm trận của chủ phòng tại 127.0.0.1…");
  EXPECT_EQ(join.events[1].at("message"), "DirectPlay lỗi 0x80004001");

  Ran self = runHelper({"selftest"});
  EXPECT_EQ(self.code, 1);
  ASSERT_EQ(self.events.size(), 1u) << self.output;
  EXPECT_EQ(self.events[0], nlohmann::json::parse(R"({"event":"error","message":"enum sessions: DirectPlay lỗi 0x80004001"})"));

  Ran host = runHelper({"testhost", "--session", "t", "--wait", "0"});
  EXPECT_EQ(host.code, 1);
  ASSERT_EQ(host.events.size(), 1u) << host.output;
  EXPECT_EQ(host.events[0].at("message"), "DirectPlay lỗi 0x80004001");
}

// Wine takes DLL overrides from the environment a process is started with
// on the Unix side, so this case needs a run of its own with dplayx turned
// off: scripts/wine-test makes it with WINEDLLOVERRIDES="dplayx=". In the
// ordinary run dplayx loads and the case is skipped.
TEST(HelperWine, WithoutDplayxTheErrorSaysHowToTurnDirectPlayOn) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (HMODULE dll = LoadLibraryW((std::wstring(dir, n) + L"\\dplayx.dll").c_str())) {
    FreeLibrary(dll);
    GTEST_SKIP() << "dplayx.dll loads here; run with WINEDLLOVERRIDES=dplayx= for this case";
  }
  Ran r = runHelper({"selftest"});
  EXPECT_EQ(r.code, 1);
  ASSERT_EQ(r.events.size(), 1u) << r.output;
  EXPECT_EQ(r.events[0].at("message"), "không tìm thấy dplayx.dll – hãy bật DirectPlay trong Windows");
}

TEST(HelperWine, CommandLineErrors) {
  Ran none = runHelper({});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.output, "{\"event\":\"error\",\"message\":\"usage: vln-lobby host|join|enum|selftest ...\"}\n");
  Ran bad = runHelper({"host", "--max", "x"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.output.rfind("invalid value \"x\" for flag -max: parse error\nUsage of host:\n", 0), 0u) << bad.output;
  EXPECT_TRUE(bad.events.empty());
}

}  // namespace
}  // namespace vln::helper
