// The crash harness itself: it stops after each flush and rename, and its
// power-loss variant empties exactly the files that were never flushed.
// Linux only: the harness forks.
#ifndef _WIN32
#include "testing/crashsim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "base/files.h"
#include "testing/tempdir.h"

namespace vln {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CrashSim, StopsAfterEachStepAndLosesOnlyWhatWasNeverFlushed) {
  vln::testing::TempDir t;
  const fs::path root = t.path() / "state";
  auto prepare = [&] { std::ofstream(root / "kept") << "old"; };
  auto scenario = [&] {
    // A careless write (no flush), then a careful one.
    std::ofstream(root / "careless") << "careless bytes";
    (void)files::writeAtomic(root / "kept", "new");
  };
  std::vector<std::string> seen;
  int ops = vln::testing::CrashSim(root, prepare, scenario).run([&](const vln::testing::CrashPoint& p) {
    seen.push_back(p.describe());
    const std::string kept = read(root / "kept");
    const std::string careless = read(root / "careless");
    if (p.unflushedLost) {
      EXPECT_EQ(careless, "") << p.describe();
    } else {
      EXPECT_EQ(careless, "careless bytes") << p.describe();
    }
    // Before the rename the old content, after it the new, in both variants.
    const bool renamed = p.after >= 2;
    EXPECT_EQ(kept, renamed ? "new" : "old") << p.describe();
  });
  EXPECT_EQ(ops, 3);  // sync of kept.tmp, rename, sync of the folder
  const std::string tmp = (root / "kept.tmp").string();
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "crash after operation 1 (sync " + tmp + ")",
                      "crash after operation 1 (sync " + tmp + "), unflushed bytes lost",
                      "crash after operation 2 (rename " + tmp + " -> " + (root / "kept").string() + ")",
                      "crash after operation 2 (rename " + tmp + " -> " + (root / "kept").string() +
                          "), unflushed bytes lost",
                      "crash after operation 3 (syncdir " + root.string() + ")",
                      "crash after operation 3 (syncdir " + root.string() + "), unflushed bytes lost",
                      "crash after the scenario's end (3 operations)",
                      "crash after the scenario's end (3 operations), unflushed bytes lost",
                  }));
}

}  // namespace
}  // namespace vln

#endif
