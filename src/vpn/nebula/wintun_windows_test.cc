// The Wintun library as the Windows program carries it, and the join's
// preparation putting it beside the running program.
#include <gtest/gtest.h>

#include <system_error>

#include "base/context.h"
#include "base/files.h"
#include "vpn/nebula/prepare.h"
#include "vpn/nebula/wintun.h"

namespace vln::vpn::nebula {
namespace {

namespace fs = std::filesystem;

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
  ASSERT_TRUE(preparePlatform(background()));
  EXPECT_EQ(files::readFile(wintunPath(exe->parent_path())).value_or(""), *want);
  if (!hadDist) fs::remove_all(dist, ec);
}
#else
TEST(WintunWindows, ABuildGivenNoLibraryCarriesNoneAndSaysSo) {
  EXPECT_TRUE(wintunLibrary().empty());
  auto st = preparePlatform(background());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bản Zera Velmora này không kèm driver mạng Wintun. Hãy cài lại Zera Velmora");
}
#endif

}  // namespace
}  // namespace vln::vpn::nebula
