#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "base/crypto.h"
#include "game/game.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"

namespace vln::game {
namespace {

using vln::testing::Request;
using vln::testing::Response;
using vln::testing::TestServer;

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SafeJoin, KeepsManifestPathsInsideTheFolder) {
  const std::string dir = "/games/aoe";
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"a.dll", "/games/aoe/a.dll"},
      {"data/a.drs", "/games/aoe/data/a.drs"},
      {"data\\a.drs", "/games/aoe/data/a.drs"},
      {"data/../b.dll", "/games/aoe/b.dll"},
      {"./data//c.drs", "/games/aoe/data/c.drs"},
      {"Trò chơi/ổn.dat", "/games/aoe/Trò chơi/ổn.dat"},
  };
  for (const auto& [p, want] : valid) {
    auto got = safeJoin(dir, p);
    ASSERT_TRUE(got) << p << ": " << got.error().text();
    std::string expected = want;
#ifdef _WIN32
    // Windows joins with its own separator after the folder as given.
    std::replace(expected.begin() + static_cast<std::ptrdiff_t>(dir.size()), expected.end(), '/', '\\');
#endif
    EXPECT_EQ(fromPath(*got), expected) << p;
  }
  const std::vector<std::string> invalid = {
      "",  ".",          "../x",           "..\\x",        "data/../../x", "data\\..\\..\\x", "/etc/passwd",
      "\\Windows\\x", "\\\\server\\share\\x", "\\\\?\\C:\\x", "C:x",          "C:\\x",           "a.dll:stream",
      "nul",          "data/CON.txt",   "com1",         std::string("a\0b", 3),
  };
  for (const auto& p : invalid) {
    auto got = safeJoin(dir, p);
    ASSERT_FALSE(got) << p;
    EXPECT_EQ(got.error().text(), "đường dẫn không hợp lệ trong bản vá: " + p);
  }
}

TEST(CopyFile, ReplacesTheDestinationWhole) {
  vln::testing::TempDir t;
  put(t.path() / "src", std::string(200000, 'a'));
  put(t.path() / "dst", "old");
  ASSERT_TRUE(copyFile(t.path() / "src", t.path() / "dst"));
  EXPECT_EQ(read(t.path() / "dst"), std::string(200000, 'a'));
  EXPECT_FALSE(fs::exists(t.path() / "dst.tmp"));
  EXPECT_FALSE(copyFile(t.path() / "missing", t.path() / "dst"));
  EXPECT_EQ(read(t.path() / "dst"), std::string(200000, 'a'));
}

// A game folder and a server that hands out patch files by name.
class PatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = t_.path() / "AOE";
    put(dir_ / "Empiresx.exe", "game v1");
    put(dir_ / "data" / "a.drs", "archive v1");
    put(dir_ / "ddraw.dll", "ddraw");
    server_.route("GET", "/files/exe2", [](const Request&) { return Response::text(200, "game v2"); });
    server_.route("GET", "/files/exe3", [](const Request&) { return Response::text(200, "game v3"); });
    server_.route("GET", "/files/new", [](const Request&) { return Response::text(200, "new archive"); });
    server_.route("GET", "/files/liar", [](const Request&) { return Response::text(200, "not what the digest says"); });
  }

  protocol::ManifestFile file(const std::string& path, const std::string& content, const std::string& url = "") {
    protocol::ManifestFile f;
    f.Path = path;
    f.SHA256 = crypto::sha256Hex(content);
    f.URL = url.empty() ? "" : server_.url() + url;
    return f;
  }
  protocol::ManifestFile removal(const std::string& path) {
    protocol::ManifestFile f;
    f.Path = path;
    f.Action = "delete";
    return f;
  }
  size_t downloads() {
    size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path.starts_with("/files/");
    return n;
  }

  vln::testing::TempDir t_;
  TestServer server_;
  fs::path dir_;
};

TEST_F(PatchTest, MatchingFolderHasNothingPending) {
  protocol::GameManifest m;
  m.Files = {file("Empiresx.exe", "game v1"), file("data\\a.drs", "archive v1"), removal("gone.dll")};
  // Digests compare without regard to case.
  for (auto& c : m.Files[0].SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto pending = PendingFiles(dir_.string(), m);
  ASSERT_TRUE(pending) << pending.error().text();
  EXPECT_TRUE(pending->empty());
  std::vector<std::string> lines;
  ASSERT_TRUE(ApplyManifest(background(), dir_.string(), m, [&](const std::string& s) { lines.push_back(s); }));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(PatchTest, ReplacesDeletesAndKeepsTheFirstOriginal) {
  protocol::GameManifest m;
  m.Files = {file("Empiresx.exe", "game v2", "/files/exe2"), file("data/a.drs", "archive v1"),
             removal("ddraw.dll"), file("data2/new.drs", "new archive", "/files/new")};
  auto pending = PendingFiles(dir_.string(), m);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 3u);
  std::vector<std::string> lines;
  ASSERT_TRUE(ApplyManifest(background(), dir_.string(), m, [&](const std::string& s) { lines.push_back(s); }));
  EXPECT_EQ(lines, (std::vector<std::string>{"Cập nhật game (1/3): Empiresx.exe", "Cập nhật game (2/3): ddraw.dll",
                                             "Cập nhật game (3/3): data2/new.drs"}));
  EXPECT_EQ(read(dir_ / "Empiresx.exe"), "game v2");
  EXPECT_FALSE(fs::exists(dir_ / "ddraw.dll"));
  EXPECT_EQ(read(dir_ / "data2" / "new.drs"), "new archive");
  EXPECT_EQ(read(dir_ / ".vln-backup" / "Empiresx.exe"), "game v1");
  EXPECT_EQ(read(dir_ / ".vln-backup" / "ddraw.dll"), "ddraw");
  EXPECT_FALSE(fs::exists(dir_ / ".vln-backup" / "data2")) << "a new file has nothing to back up";

  // A second patch of the same file: the backup keeps the first original.
  protocol::GameManifest m2;
  m2.Files = {file("Empiresx.exe", "game v3", "/files/exe3")};
  ASSERT_TRUE(ApplyManifest(background(), dir_.string(), m2, {}));
  EXPECT_EQ(read(dir_ / "Empiresx.exe"), "game v3");
  EXPECT_EQ(read(dir_ / ".vln-backup" / "Empiresx.exe"), "game v1");
  EXPECT_FALSE(fs::exists(dir_ / ".vln-backup" / "Empiresx.exe.tmp"));
}

TEST_F(PatchTest, ClimbingPathFailsBeforeAnythingChanges) {
  protocol::GameManifest m;
  m.Files = {file("Empiresx.exe", "game v2", "/files/exe2"), file("data/../../escape.dll", "x", "/files/new")};
  auto st = ApplyManifest(background(), dir_.string(), m, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "đường dẫn không hợp lệ trong bản vá: data/../../escape.dll");
  EXPECT_EQ(read(dir_ / "Empiresx.exe"), "game v1");
  EXPECT_FALSE(fs::exists(dir_ / ".vln-backup"));
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(PatchTest, DigestMismatchKeepsTheOldFileAndStops) {
  protocol::GameManifest m;
  m.Files = {file("Empiresx.exe", "game v2", "/files/liar"), file("data2/new.drs", "new archive", "/files/new")};
  auto st = ApplyManifest(background(), dir_.string(), m, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(read(dir_ / "Empiresx.exe"), "game v1");
  EXPECT_FALSE(fs::exists(dir_ / "data2" / "new.drs")) << "files after a failed one are not touched";
  auto again = PendingFiles(dir_.string(), m);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 2u) << "the next run finds both pending again";
}

}  // namespace
}  // namespace vln::game
