// The Wintun library as the Windows program carries it, and the join's
// preparation putting it beside the running program.
#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "base/context.h"
#include "base/files.h"
#include "vpn/nebula/prepare.h"
#include "vpn/nebula/wintun.h"

namespace vln::vpn::nebula {
namespace {

namespace fs = std::filesystem;

// The engine as a release carries it, in the program's own folder (the
// only place the Windows client takes it from); what was there before the
// test is the test build's own, and goes.
void putEngine(const fs::path& dist) {
  fs::create_directories(dist / "nebula");
  std::ofstream(dist / "nebula" / "nebula.exe") << "MZ";
}

#ifdef VLN_WINTUN_TEST_FILE
TEST(WintunWindows, TheCarriedLibraryGoesBesideTheRunningProgram) {
  auto want = files::readFile(VLN_WINTUN_TEST_FILE);
  ASSERT_TRUE(want) << want.error().text();
  ASSERT_FALSE(want->empty());
  EXPECT_EQ(wintunLibrary(), *want);

  auto exe = files::executablePath(false);
  ASSERT_TRUE(exe);
  const fs::path dist = exe->parent_path() / "dist";
  std::error_code ec;
  const bool hadDist = fs::exists(dist, ec);
  fs::remove_all(dist / "nebula", ec);
  fs::remove(wintunPath(exe->parent_path()), ec);
  // Without the engine the preparation stops before anything is written,
  // naming what is missing.
  auto noEngine = preparePlatform(background());
  ASSERT_FALSE(noEngine);
  EXPECT_NE(noEngine.error().text().find("nebula.exe"), std::string::npos) << noEngine.error().text();
  EXPECT_FALSE(fs::exists(wintunPath(exe->parent_path()), ec));
  putEngine(dist);
  ASSERT_TRUE(preparePlatform(background()));
  EXPECT_EQ(files::readFile(wintunPath(exe->parent_path())).value_or(""), *want);
  if (!hadDist) fs::remove_all(dist, ec);
}
#else
TEST(WintunWindows, ABuildGivenNoLibraryCarriesNoneAndSaysSo) {
  EXPECT_TRUE(wintunLibrary().empty());
  auto exe = files::executablePath(false);
  ASSERT_TRUE(exe);
  putEngine(exe->parent_path() / "dist");
  auto st = preparePlatform(background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bản Zera Velmora này không kèm driver mạng Wintun. Hãy cài lại Zera Velmora");
}
#endif

}  // namespace
}  // namespace vln::vpn::nebula
