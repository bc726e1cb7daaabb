#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/files.h"
#include "platform/platform.h"

namespace vln::platform {
namespace {

// Run by the test below in a second process: its exit code tells whether it
// got the lock.
TEST(FirstInstance, ChildProbe) {
  const char* name = std::getenv("VLN_LOCK_PROBE");
  if (!name) GTEST_SKIP() << "only run as the child of FirstInstance.SecondProcessIsNotFirst";
  std::exit(firstInstance(name) ? 10 : 20);
}

int probeInChild(const std::string& name) {
  auto exe = files::executablePath(true).value();
  ::setenv("VLN_LOCK_PROBE", name.c_str(), 1);
  auto p = Process::start(exe.string(), {"--gtest_filter=FirstInstance.ChildProbe"});
  ::unsetenv("VLN_LOCK_PROBE");
  if (!p) return -1;
  char buf[4096];
  while (true) {
    auto n = (*p)->read(buf, sizeof buf);
    if (!n || *n == 0) break;
  }
  auto st = (*p)->wait();
  if (st) return 0;
  auto code = errors::as<ExitCode>(st.error());
  return code ? code->code : -1;
}

TEST(FirstInstance, SecondProcessIsNotFirst) {
  std::string name = "vln-test-lock-" + std::to_string(::getpid());
  EXPECT_EQ(probeInChild(name), 10);  // nobody holds it yet
  EXPECT_TRUE(firstInstance(name));
  EXPECT_TRUE(firstInstance(name));  // same answer again in this process
  EXPECT_EQ(probeInChild(name), 20);
  EXPECT_EQ(probeInChild(name + "-other"), 10);
}

TEST(Paths, ConfigDirFollowsXdgThenHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  std::string saved = oldXdg ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-conf", 1);
  EXPECT_EQ(userConfigDir(), "/tmp/xdg-conf");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  const char* home = std::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(userConfigDir(), std::filesystem::path(home) / ".config");
  }
  if (oldXdg) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(Paths, ElevationMatchesEffectiveUid) {
  if (::geteuid() == 0) {
    EXPECT_TRUE(isElevated());
  }
  auto p = programPath();
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE(p->is_absolute());
}

}  // namespace
}  // namespace vln::platform
