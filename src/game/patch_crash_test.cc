// Game patching interrupted by a crash after every file operation, and by a
// power loss that takes every byte not flushed: each game file is the old
// one or the new one (never empty, never half), every backup holds the
// player's original whole, and the next patch finishes the job with the
// first originals still in the backups.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/crypto.h"
#include "game/game.h"
#include "testing/crashsim.h"
#include "testing/tempdir.h"
#include "testserver/testserver.h"

namespace vln::game {
namespace {

using vln::testing::Request;
using vln::testing::Response;

[[maybe_unused]] void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

[[maybe_unused]] std::optional<std::string> read(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PatchCrash, EveryFileIsOldOrNewAndEveryBackupIsTheOriginal) {
#ifdef _WIN32
  GTEST_SKIP() << vln::testing::kNoFork;
#else
  vln::testing::TempDir t;
  vln::testing::TestServer server;
  const std::map<std::string, std::string> fresh = {
      {"Empiresx.exe", "game v2, a little longer than before"},
      {"data/a.drs", "archive v2"},
      {"data2/new.drs", "a new archive"},
  };
  const std::map<std::string, std::string> original = {{"Empiresx.exe", "game v1"}, {"data/a.drs", "archive v1"}};
  protocol::GameManifest m;
  for (const auto& [path, content] : fresh) {
    std::string route = "/files/" + crypto::sha256Hex(content);
    server.route("GET", route, [content](const Request&) { return Response::text(200, content); });
    protocol::ManifestFile f;
    f.Path = path;
    f.SHA256 = crypto::sha256Hex(content);
    f.URL = server.url() + route;
    m.Files.push_back(f);
  }
  const fs::path dir = t.path() / "Trò chơi" / "AOE";
  auto prepare = [&] {
    for (const auto& [path, content] : original) put(dir / path, content);
    put(dir / "ddraw.dll", "a file the manifest does not name");
  };
  auto scenario = [&] { (void)ApplyManifest(background(), dir.string(), m, {}); };

  int ops = vln::testing::CrashSim(t.path() / "Trò chơi", prepare, scenario).run([&](const vln::testing::CrashPoint& p) {
    for (const auto& [path, content] : fresh) {
      auto now = read(dir / path);
      auto old = original.count(path) ? std::optional<std::string>(original.at(path)) : std::nullopt;
      EXPECT_TRUE(now == old || now == content) << p.describe() << ": " << path << " holds " << now.value_or("(nothing)");
      auto backup = read(dir / ".vln-backup" / path);
      if (backup) {
        EXPECT_EQ(backup, old) << p.describe() << ": backup of " << path;
      }
    }
    EXPECT_EQ(read(dir / "ddraw.dll"), "a file the manifest does not name") << p.describe();

    // The next join patches again and ends where an uninterrupted patch
    // ends, the originals kept.
    auto again = ApplyManifest(background(), dir.string(), m, {});
    ASSERT_TRUE(again) << p.describe() << ": " << again.error().text();
    for (const auto& [path, content] : fresh) EXPECT_EQ(read(dir / path), content) << p.describe();
    for (const auto& [path, content] : original) {
      EXPECT_EQ(read(dir / ".vln-backup" / path), content) << p.describe() << ": the original of " << path;
    }
    auto pending = PendingFiles(dir.string(), m);
    ASSERT_TRUE(pending);
    EXPECT_TRUE(pending->empty()) << p.describe();
  });
  // Two backups and three downloads, each flushed, renamed, folder flushed.
  EXPECT_GE(ops, 15);
#endif
}

}  // namespace
}  // namespace vln::game
