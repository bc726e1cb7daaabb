#include "vpn/nebula/prepare.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#endif

#include "testing/tempdir.h"

namespace vln::vpn::nebula {
namespace {

namespace fs = std::filesystem;

// The engine's file name and the search path's separator, as the system
// spells them.
#ifdef _WIN32
constexpr const char* kEngine = "nebula.exe";
constexpr const char* kSep = ";";
#else
constexpr const char* kEngine = "nebula";
constexpr const char* kSep = ":";
#endif

void put(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "engine";
}

class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = t_.path() / "opt" / "zera";
    fs::create_directories(program_);
    put(t_.path() / "tun");
    host_.programDir = program_;
    host_.searchPath = (t_.path() / "a").string() + kSep + (t_.path() / "b").string();
    host_.tunDevice = t_.path() / "tun";
    host_.hasNetAdmin = [this](const fs::path& p) { return capable_.count(p) > 0; };
    host_.canRun = [this](const fs::path& p) { return !closed_.count(p); };
  }

  fs::path beside() const { return program_ / "dist" / "nebula" / kEngine; }

  vln::testing::TempDir t_;
  fs::path program_;
  EngineHost host_;
  std::set<fs::path> capable_, closed_;
};

#ifdef _WIN32
// The client runs elevated on Windows and the search path holds folders any
// user may write to: an engine there is never taken, only the program's own.
TEST_F(PrepareTest, OnWindowsOnlyTheEngineInTheProgramsFolder) {
  const std::string missing =
      "không tìm thấy chương trình mạng nebula.exe trong thư mục dist\\nebula của Zera Velmora. Hãy cài lại Zera Velmora";
  put(t_.path() / "a" / kEngine);
  put(t_.path() / "b" / kEngine);
  auto planted = findEngine(host_);
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().text(), missing);
  // A folder named like the program is not the program.
  fs::create_directories(beside());
  ASSERT_FALSE(findEngine(host_));
  fs::remove(beside());
  put(beside());
  EXPECT_EQ(findEngine(host_).value(), beside());
}
#else
TEST_F(PrepareTest, FindsTheEngineBesideTheProgramFirstThenOnTheSearchPath) {
  auto none = findEngine(host_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "không tìm thấy chương trình mạng nebula (thư mục dist/nebula hoặc gói nebula). Hãy cài lại Zera Velmora");

  put(t_.path() / "b" / kEngine);
  EXPECT_EQ(findEngine(host_).value(), t_.path() / "b" / kEngine);
  // An earlier folder of the search path wins, unless this user may not run
  // what is there.
  put(t_.path() / "a" / kEngine);
  EXPECT_EQ(findEngine(host_).value(), t_.path() / "a" / kEngine);
  closed_.insert(t_.path() / "a" / kEngine);
  EXPECT_EQ(findEngine(host_).value(), t_.path() / "b" / kEngine);
  // A folder named like the program is not the program.
  fs::create_directories(beside());
  EXPECT_EQ(findEngine(host_).value(), t_.path() / "b" / kEngine);
  fs::remove(beside());
  put(beside());
  EXPECT_EQ(findEngine(host_).value(), beside());
}
#endif

TEST_F(PrepareTest, SaysWhatIsMissingForTheAdapter) {
#ifdef _WIN32
  GTEST_SKIP() << "the tun device and the engine's capability are Linux's; on Windows the engine makes its adapter "
                  "through the Wintun library the program carries (WintunWindows)";
#endif
  put(beside());
  // Neither this process nor the engine may create an adapter: the one
  // command that grants it, naming the engine found.
  auto denied = prepareEngine(host_);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(),
            "chương trình mạng nebula chưa có quyền tạo card mạng ảo. Hãy chạy một lần lệnh: sudo setcap "
            "cap_net_admin=+ep " + beside().string());
  capable_.insert(beside());
  EXPECT_TRUE(prepareEngine(host_));
  capable_.clear();
  host_.elevated = true;
  EXPECT_TRUE(prepareEngine(host_));

  fs::remove(t_.path() / "tun");
  auto noTun = prepareEngine(host_);
  ASSERT_FALSE(noTun);
  EXPECT_EQ(noTun.error().text(),
            "máy thiếu thiết bị mạng ảo " + (t_.path() / "tun").string() + " (mô-đun tun của nhân Linux)");
}

#ifndef _WIN32
TEST_F(PrepareTest, PackagedEngineThisUserMayNotRunSaysHowToJoinItsGroup) {
  // The package's engine carries the capability and is runnable by its
  // group only. Another engine on the search path would lack the
  // capability, so it is not taken instead.
  put(beside());
  put(t_.path() / "a" / "nebula");
  capable_.insert(beside());
  closed_.insert(beside());
  const struct group* g = ::getgrgid(::getegid());
  const struct passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(g, nullptr);
  ASSERT_NE(pw, nullptr);
  const std::string want = std::string("tài khoản ") + pw->pw_name +
                           " chưa được dùng chương trình mạng nebula của Zera Velmora. Hãy chạy một lần lệnh: "
                           "sudo usermod -aG " + g->gr_name + " " + pw->pw_name +
                           " rồi đăng xuất và đăng nhập lại máy";
  auto found = findEngine(host_);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), want);
  auto prepared = prepareEngine(host_);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().text(), want);

  // This machine's own answer for a file everyone may run.
  EngineHost real = EngineHost::current();
  ASSERT_TRUE(real.canRun);
  fs::permissions(beside(), fs::perms(0755));
  EXPECT_TRUE(real.canRun(beside()));
  fs::permissions(beside(), fs::perms(0644));
  EXPECT_FALSE(real.canRun(beside()));  // root too: a file without any x bit runs for nobody
}
#endif

}  // namespace
}  // namespace vln::vpn::nebula
