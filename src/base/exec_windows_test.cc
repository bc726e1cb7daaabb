// The program runner on Windows: real child processes under Wine.
#include <gtest/gtest.h>

#include <chrono>

#include "base/exec.h"
#include "platform/windows/testutil.h"

namespace vln::winexec {
namespace {

using namespace std::chrono_literals;
using platform::testing::childName;
using platform::testing::unhex;

TEST(RunWindows, HiddenWindowWithoutConsole) {
  auto r = winexec::Run(background(), 30s, childName(), {"window"});
  ASSERT_TRUE(r.err.has_value()) << r.err.error().text();
  EXPECT_EQ(r.output, "console none\nshow 0\n");  // SW_HIDE
}

TEST(RunWindows, ArgumentsWithSpacesAndQuotesArriveWhole) {
  std::vector<std::string> args = {"args", "name=LangVelmora Empiresx.exe", "say \"hi\"", "C:\\Program Files\\",
                                   "", "tail\\\\"};
  auto r = winexec::Run(background(), 30s, childName(), args);
  ASSERT_TRUE(r.err.has_value()) << r.err.error().text();
  // The child reports each argument as the C runtime split it ("m <hex>").
  std::vector<std::string> got;
  size_t pos = 0;
  while ((pos = r.output.find("m ", pos)) != std::string::npos) {
    size_t end = r.output.find('\n', pos);
    got.push_back(unhex(r.output.substr(pos + 2, end - pos - 2)));
    pos = end;
  }
  EXPECT_EQ(got, std::vector<std::string>(args.begin() + 1, args.end()));
}

TEST(RunWindows, FailureNamesTheMaskedCommandAndCarriesOutput) {
  auto r = winexec::Run(background(), 30s, childName(), {"cp437", "/PASSWORD:hunter2"});
  ASSERT_FALSE(r.err.has_value());
  EXPECT_EQ(r.output, "Zugriff verweigert: é ü ░\n");
  EXPECT_EQ(r.err.error().text(), childName() + " cp437 /PASSWORD:***: exit status 1: Zugriff verweigert: é ü ░");
  ASSERT_NE(errors::as<platform::ExitCode>(r.err.error()), nullptr);
  EXPECT_EQ(errors::as<platform::ExitCode>(r.err.error())->code, 1);
}

TEST(RunWindows, OutputOfBothStreamsInOrder) {
  auto r = winexec::Run(background(), 30s, childName(), {"both"});
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.output, "out 1\nerr 1\nout 2\nerr 2\n");
}

TEST(RunWindows, LimitKillsTheTool) {
  auto r = winexec::Run(background(), 500ms, childName(), {"sleep"});
  ASSERT_FALSE(r.err.has_value());
  EXPECT_TRUE(errors::is(r.err.error(), kDeadlineExceeded));
  EXPECT_EQ(r.err.error().text(), childName() + " sleep: context deadline exceeded: sleeping");
}

TEST(RunWindows, MissingTool) {
  auto r = winexec::Run(background(), 30s, "vln-no-such-tool", {"/password:x"});
  ASSERT_FALSE(r.err.has_value());
  EXPECT_EQ(r.err.error().text().rfind("vln-no-such-tool /PASSWORD:***: exec: ", 0), 0u) << r.err.error().text();
}

}  // namespace
}  // namespace vln::winexec
