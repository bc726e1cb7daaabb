#include "vpn/nebula/wintun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "testing/filemode.h"
#include "testing/tempdir.h"

namespace vln::vpn::nebula {
namespace {

namespace fs = std::filesystem;

const std::string kLibrary = std::string("MZ\x90\0\x03\0wintun stand-in", 22);

// Renames that publish a file, as the file layer reports them.
struct Renames {
  std::vector<fs::path> to;
  Renames() {
    files::setTrace([this](std::string_view op, const fs::path&, const fs::path& b) {
      if (op == "rename") to.push_back(b);
    });
  }
  ~Renames() { files::setTrace(nullptr); }
};

std::string read(const fs::path& p) { return files::readFile(p).value_or("<missing>"); }

TEST(Wintun, WrittenInItsPlaceOnceThenLeftAlone) {
  testing::TempDir dir;
  const fs::path target = wintunPath(dir.path());
  EXPECT_EQ(target, dir.path() / "dist" / "windows" / "wintun" / "bin" / "amd64" / "wintun.dll");
  Renames renames;
  ASSERT_TRUE(installWintun(dir.path(), kLibrary));
  EXPECT_EQ(read(target), kLibrary);
  if (testing::kFileModes) {
    EXPECT_EQ(testing::modeOf(target), 0644u);
    EXPECT_EQ(testing::modeOf(target.parent_path()), 0755u);
    EXPECT_EQ(testing::modeOf(dir.path() / "dist"), 0755u);
  }
  ASSERT_TRUE(installWintun(dir.path(), kLibrary));
  EXPECT_EQ(renames.to, std::vector<fs::path>{target});
  EXPECT_FALSE(fs::exists(fs::path(target.string() + ".tmp")));
}

TEST(Wintun, AnotherFileInItsPlaceIsReplaced) {
  // An older library, one of another size and a damaged copy of the same size.
  for (std::string old : {std::string("MZ old wintun"), kLibrary + "tail", std::string(kLibrary.size(), 'x')}) {
    testing::TempDir dir;
    const fs::path target = wintunPath(dir.path());
    ASSERT_TRUE(files::makeDirs(target.parent_path()));
    ASSERT_TRUE(files::writeAtomic(target, old));
    ASSERT_TRUE(installWintun(dir.path(), kLibrary));
    EXPECT_EQ(read(target), kLibrary);
  }
}

TEST(Wintun, FailuresSayWhichStepAndWhy) {
  struct Case {
    const char* name;
    // What stands in the way, made below the program folder.
    fs::path blocker;
    bool folder;  // the blocker is a folder with a file in it
    const char* text;
  };
  const Case cases[] = {
      // A file where a folder must be made.
      {"folder", "dist/windows", false, "không tạo được thư mục driver mạng (cần quyền Administrator): "},
      // A folder that cannot be replaced by the file.
      {"file", "dist/windows/wintun/bin/amd64/wintun.dll", true, "không chép được driver mạng (cần quyền Administrator): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path blocker = dir.path() / c.blocker;
    ASSERT_TRUE(files::makeDirs(c.folder ? blocker : blocker.parent_path()));
    std::ofstream(c.folder ? blocker / "inside" : blocker) << "x";
    auto st = installWintun(dir.path(), kLibrary);
    ASSERT_FALSE(st);
    const std::string text = st.error().text();
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    // The cause follows the sentence.
    EXPECT_GT(text.size(), std::string(c.text).size()) << text;
    EXPECT_FALSE(fs::exists(wintunPath(dir.path()).string() + ".tmp"));
  }
}

TEST(Wintun, ABuildWithoutTheLibrarySaysSoAndWritesNothing) {
  testing::TempDir dir;
  auto st = installWintun(dir.path(), "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "bản Zera Velmora này không kèm driver mạng Wintun. Hãy cài lại Zera Velmora");
  EXPECT_FALSE(fs::exists(dir.path() / "dist"));
}

}  // namespace
}  // namespace vln::vpn::nebula
