#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/crypto.h"
#include "game/game.h"
#include "game/wine.h"
#include "testing/env.h"
#include "testing/tempdir.h"

namespace vln::game {
namespace {

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// The fingerprint as players' clients must agree on it, written out by hand:
// one "name=hash\n" line per file, in the given order.
std::string expected(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string text;
  for (const auto& [name, rel] : lines) {
    std::ifstream in(dir / rel, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    text += name + "=" + crypto::sha256Hex(data) + "\n";
  }
  return crypto::sha256Hex(text).substr(0, 16);
}

TEST(ValidateDir, NamesTheProgramFile) {
  testing::TempDir t;
  EXPECT_EQ(ValidateDir("").error().text(), "chưa chọn thư mục game");
  auto err = ValidateDir(t.path().string());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(), "thư mục " + t.path().string() + " không có Empiresx.exe");
  put(t.path() / "EMPIRES.EXE", "x");
  EXPECT_TRUE(ValidateDir(t.path().string()));
}

TEST(FilesWithExt, TakesFilesByExtensionIgnoringCase) {
  testing::TempDir t;
  put(t.path() / "b.DLL", "1");
  put(t.path() / "a.dll", "2");
  fs::create_directories(t.path() / "x.dll");  // a folder, not a library
  put(t.path() / "a.dllx", "3");
  put(t.path() / "data" / "z.drs", "4");
  put(t.path() / "data" / "A.DRS", "5");
  EXPECT_EQ(filesWithExt(t.path().string(), "", ".dll"), (std::vector<std::string>{"a.dll", "b.DLL"}));
  EXPECT_EQ(filesWithExt(t.path().string(), "data", ".drs"), (std::vector<std::string>{"data\\A.DRS", "data\\z.drs"}));
  EXPECT_TRUE(filesWithExt(t.path().string(), "missing", ".drs").empty());
}

TEST(Fingerprint, CoversProgramLibrariesAndArchivesInByteOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> lines;  // digest line name, file
  };
  const std::vector<Case> cases = {
      {"program only", {"Empiresx.exe"}, {{"empiresx.exe", "Empiresx.exe"}}},
      {"only EMPIRES.EXE: no program line, libraries and archives count",
       {"EMPIRES.EXE", "ddraw.DLL", "data/a.drs"},
       {{"data/a.drs", "data/a.drs"}, {"ddraw.dll", "ddraw.DLL"}}},
      {"data2 before data, libraries first by byte order, stray archives ignored",
       {"Empiresx.exe", "data/b.drs", "data2/a.drs", "Z.dll", "a.dll", "stray.drs", "data/notes.txt"},
       {{"empiresx.exe", "Empiresx.exe"},
        {"a.dll", "a.dll"},
        {"data2/a.drs", "data2/a.drs"},
        {"data/b.drs", "data/b.drs"},
        {"z.dll", "Z.dll"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir t;
    fs::path dir = t.path() / "Age of Empires – bản Việt";  // a Vietnamese path with spaces
    for (const auto& f : c.files) put(dir / f, "content of " + f);
    fs::create_directories(dir / "x.dll");
    auto fp = Fingerprint(fromPath(dir), "Empiresx.exe");
    ASSERT_TRUE(fp) << fp.error().text();
    EXPECT_EQ(*fp, expected(dir, c.lines));
    EXPECT_EQ(fp->size(), 16u);
  }
}

TEST(Fingerprint, FailsWithoutFilesAndOnUnreadableOnes) {
  testing::TempDir t;
  auto none = Fingerprint(t.path().string(), "Empiresx.exe");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "không tìm thấy file game trong " + t.path().string());
  // A program "file" that cannot be read as a file stops the fingerprint
  // with that error instead of being passed over.
  fs::create_directories(t.path() / "Empiresx.exe");
  put(t.path() / "a.dll", "x");
  auto bad = Fingerprint(t.path().string(), "Empiresx.exe");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("Empiresx.exe"), std::string::npos) << bad.error().text();
}

// New files are hashed on several threads: the digest still follows the list
// order, and the failure reported is that of the first bad file in it.
TEST(Fingerprint, ManyNewFilesKeepTheirOrderAndTheFirstFailureCounts) {
  testing::TempDir t;
  const fs::path dir = t.path();
  std::vector<std::pair<std::string, std::string>> lines = {{"empiresx.exe", "Empiresx.exe"}};
  put(dir / "Empiresx.exe", std::string(200000, 'p'));
  for (int i = 0; i < 12; ++i) {
    std::string name = "b" + std::to_string(10 + i) + ".drs";
    put(dir / "data2" / name, std::string(50000 + 997 * i, char('a' + i)));
    lines.push_back({"data2/" + name, "data2/" + name});
  }
  for (int i = 0; i < 12; ++i) {
    std::string name = "a" + std::to_string(10 + i) + ".drs";
    put(dir / "data" / name, std::string(70000 + 31 * i, char('A' + i)));
    lines.push_back({"data/" + name, "data/" + name});
  }
  auto fp = Fingerprint(dir.string(), "Empiresx.exe");
  ASSERT_TRUE(fp) << fp.error().text();
  EXPECT_EQ(*fp, expected(dir, lines));

#ifdef _WIN32
  GTEST_SKIP() << "a link that loops on itself is how this test makes a file that cannot be read; Windows has no such link without rights";
#else
  // Links that loop on themselves cannot be read; data2\b15.drs comes
  // before data\a12.drs in the list.
  fs::remove(dir / "data" / "a12.drs");
  fs::create_symlink("a12.drs", dir / "data" / "a12.drs");
  fs::remove(dir / "data2" / "b15.drs");
  fs::create_symlink("b15.drs", dir / "data2" / "b15.drs");
  auto bad = Fingerprint(dir.string(), "Empiresx.exe");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("b15.drs"), std::string::npos) << bad.error().text();
#endif
}

TEST(FileHash, ReadsEachFileOnceUntilItChanges) {
  testing::TempDir t;
  put(t.path() / "Empiresx.exe", "one");
  put(t.path() / "a.dll", "two");
  const std::string dir = t.path().string();
  int64_t before = fileReads();
  auto first = Fingerprint(dir, "Empiresx.exe");
  ASSERT_TRUE(first);
  EXPECT_EQ(fileReads() - before, 2);
  EXPECT_EQ(Fingerprint(dir, "Empiresx.exe").value_or(""), *first);
  EXPECT_EQ(fileReads() - before, 2);
  // Same size, new time: read again, and the new content counts.
  {
    std::fstream f(t.path() / "a.dll", std::ios::in | std::ios::out | std::ios::binary);
    f << "TWO";
  }
  fs::last_write_time(t.path() / "a.dll", fs::file_time_type::clock::now() + std::chrono::seconds(10));
  auto third = Fingerprint(dir, "Empiresx.exe");
  ASSERT_TRUE(third);
  EXPECT_EQ(fileReads() - before, 3);
  EXPECT_NE(*third, *first);
  EXPECT_EQ(*fileHash(dir + "/a.dll"), crypto::sha256Hex("TWO"));
}

TEST(ExistingDir, WalksUpToTheNearestFolder) {
  testing::TempDir t;
  fs::create_directories(t.path() / "a");
  EXPECT_EQ(existingDir((t.path() / "a" / "gone" / "deeper").string()), (t.path() / "a").string());
  EXPECT_EQ(existingDir(t.path().string()), t.path().string());
  EXPECT_EQ(existingDir(""), "");
}

// Linux players keep the game in a Wine prefix: the fixed folders under
// drive_c and the installer's "EXE Path" in the prefix's system.reg.
class WinePrefix : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: on Windows the game is a Windows program's folder, not in a Wine prefix";
#endif
    prefix_ = t_.path() / "pfx";
    fs::create_directories(prefix_ / "drive_c");
    fs::create_directories(prefix_ / "dosdevices");
    fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
    prefixVar_.emplace("WINEPREFIX", prefix_.string());
  }
  void TearDown() override { prefixVar_.reset(); }
  testing::TempDir t_;
  fs::path prefix_;
  std::optional<vln::testing::ScopedEnv> prefixVar_;
};

TEST_F(WinePrefix, RegistryValueWinsOverFixedFolders) {
  put(prefix_ / "drive_c" / "AOE" / "Empiresx.exe", "x");
  EXPECT_EQ(DetectDir(), (prefix_ / "dosdevices" / "c:" / "AOE").string());
  put(prefix_ / "drive_c" / "Trò chơi" / "AoE" / "EMPIRES.EXE", "x");
  // Wine's own format: doubled backslashes in the key, \x escapes for
  // characters beyond ASCII, keys compared without regard to case.
  put(prefix_ / "system.reg",
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
      "[Software\\\\Microsoft\\\\Games\\\\Age of Empires\\\\1.00] 1700000000\n"
      "\"EXE Path\"=\"C:\\\\Missing\"\n\n"
      "[Software\\\\WOW6432Node\\\\Microsoft\\\\Games\\\\Age of Empires\\\\1.00] 1700000000\n"
      "#time=1d9\n\"EXE Path\"=\"C:\\\\Tr\\x00f2 ch\\x01a1i\\\\AoE\"\n");
  auto candidates = detectCandidates();
  // Two registry values, then the four fixed folders on C: (no D: here).
  ASSERT_EQ(candidates.size(), 6u);
  EXPECT_EQ(candidates[0], (prefix_ / "dosdevices" / "c:" / "Missing").string());
  EXPECT_EQ(candidates[1], (prefix_ / "dosdevices" / "c:" / "Trò chơi" / "AoE").string());
  EXPECT_EQ(DetectDir(), candidates[1]);
}

TEST_F(WinePrefix, PathsBetweenLinuxAndWine) {
#ifndef _WIN32  // the Windows client has no Wine paths to convert
  EXPECT_EQ(wine::prefixOf((prefix_ / "drive_c" / "AOE").string()), prefix_.string());
  EXPECT_EQ(wine::prefixOf("/srv/games/aoe"), prefix_.string());
  EXPECT_EQ(wine::windowsPath(prefix_.string(), (prefix_ / "drive_c" / "AOE" / "Empiresx.exe").string()),
            "C:\\AOE\\Empiresx.exe");
  EXPECT_EQ(wine::windowsPath(prefix_.string(), "/srv/aoe/Empiresx.exe"), "Z:\\srv\\aoe\\Empiresx.exe");
  EXPECT_EQ(wine::unixPath(prefix_.string(), "D:\\AOE"), "");  // no D: in this prefix
#endif
}

}  // namespace
}  // namespace vln::game

namespace vln::game {
namespace {

// A room request and the page's button may fingerprint at the same time;
// only the cache is shared.
TEST(FileHash, ConcurrentFingerprintsAgree) {
  testing::TempDir t;
  put(t.path() / "Empiresx.exe", std::string(300000, 'e'));
  for (int i = 0; i < 8; ++i) put(t.path() / "data" / ("f" + std::to_string(i) + ".drs"), std::string(1000 + i, 'd'));
  std::vector<std::string> got(4);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] { got[i] = Fingerprint(t.path().string(), "Empiresx.exe").value_or("failed"); });
    }
  }
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(got[0].size(), 16u);
}

}  // namespace
}  // namespace vln::game
