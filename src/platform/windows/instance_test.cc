#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/testutil.h"

namespace vln::platform {
namespace {

using testing::readAll;
using testing::runChild;
using testing::uniqueName;

std::string childAnswer(const std::string& name) {
  auto run = runChild({"instance", name});
  EXPECT_TRUE(run.has_value()) << run.error().text();
  if (!run) return {};
  EXPECT_TRUE(run->status.has_value()) << run->status.error().text();
  return run->output;
}

TEST(FirstInstance, SecondProcessIsNotFirst) {
  const std::string name = uniqueName("files");
  EXPECT_TRUE(firstInstance(name));
  EXPECT_TRUE(firstInstance(name));  // same process, same answer

  EXPECT_EQ(childAnswer(name), "second\n");
  EXPECT_EQ(childAnswer(uniqueName("other")), "first\n");
  // The first process still holds the lock after others asked.
  EXPECT_EQ(childAnswer(name), "second\n");
}

TEST(FirstInstance, LockHeldByAnotherProcessUntilItEnds) {
  const std::string name = uniqueName("held");
  auto holder = Process::start(testing::childName(), {"instance-hold", name});
  ASSERT_TRUE(holder.has_value()) << holder.error().text();
  // The child answers before it sleeps, so the lock exists once we read.
  std::string line;
  char c = 0;
  while (line.empty() || line.back() != '\n') {
    auto n = (*holder)->read(&c, 1);
    ASSERT_TRUE(n.has_value()) << n.error().text();
    ASSERT_EQ(*n, 1u) << "child ended early: " << line;
    line += c;
  }
  ASSERT_EQ(line, "first\n");

  EXPECT_FALSE(firstInstance(name));

  (*holder)->kill();
  auto rest = readAll(**holder);
  ASSERT_TRUE(rest.has_value());
  EXPECT_FALSE((*holder)->wait().has_value());

  // This process keeps its first answer, but the lock went away with its
  // holder, so a new process is first again.
  EXPECT_FALSE(firstInstance(name));
  EXPECT_EQ(childAnswer(name), "first\n");
}

TEST(FirstInstance, NamesThatCannotBeUsedCountAsFirst) {
  // Not UTF-8: no mutex can be named, and the caller must still run.
  EXPECT_TRUE(firstInstance(std::string("vln-\xff\xfe-bad")));
  // A backslash makes "Local\a\b" a path the system refuses to create.
  EXPECT_TRUE(firstInstance(uniqueName("a\\b")));
}

}  // namespace
}  // namespace vln::platform
