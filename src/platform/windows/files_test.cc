#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "platform/windows/testutil.h"

namespace vln::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The steps of a durable replacement on Windows: the content flushed
// through the open file, then one rename over the existing target (with
// write-through), never a moment without the target.
TEST(DurableReplace, FlushesAndRenamesOverTheTarget) {
  const fs::path dir = fs::temp_directory_path() / L"vln-replace-\u00e9";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  const fs::path target = dir / L"ZeraVelmora.exe";
  const fs::path part = dir / L"ZeraVelmora.exe.part";
  std::ofstream(target, std::ios::binary) << "old";

  auto f = createFile(part, fs::perms(0755));
  ASSERT_TRUE(f.has_value()) << f.error().text();
  ASSERT_EQ(std::fwrite("new program", 1, 11, *f), 11u);
  ASSERT_TRUE(syncFile(*f).has_value());
  ASSERT_EQ(std::fclose(*f), 0);
  EXPECT_EQ(slurp(target), "old") << "the target is untouched until the rename";

  EXPECT_FALSE(replaceFile(part, target));
  EXPECT_EQ(slurp(target), "new program");
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(syncDir(dir).has_value());
  EXPECT_EQ(fileMode(target), fs::perms::unknown) << "access is the folder's ACL on Windows";

  // A failed replacement names the system's error and changes nothing.
  auto missing = replaceFile(dir / L"nothing.part", target);
  EXPECT_TRUE(missing);
  EXPECT_EQ(slurp(target), "new program");
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace vln::platform
