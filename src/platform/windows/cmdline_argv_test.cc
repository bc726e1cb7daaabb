// The quoting checked against the system's own splitter, CommandLineToArgvW,
// in this process: a table of hard cases and many generated ones.
#include <windows.h>
// windows.h first: shellapi.h relies on its types.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/windows/winutil.h"

namespace vln::platform {
namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(win::widen(line).value().c_str(), &n);
  if (argv == nullptr) return out;
  for (int i = 0; i < n; ++i) out.push_back(win::narrow(argv[i]));
  LocalFree(argv);
  return out;
}

void expectRoundTrip(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> want = {name};
  want.insert(want.end(), args.begin(), args.end());
  const std::string line = windowsCommandLine(name, args);
  EXPECT_EQ(split(line), want) << "command line: [" << line << "]";
}

TEST(WindowsCommandLineArgv, HardCases) {
  expectRoundTrip("tool", {});
  expectRoundTrip("tool", {""});
  expectRoundTrip("tool", {"", "", ""});
  expectRoundTrip("tool", {R"(\)", R"(\\)", R"(\\\)", R"(")", R"(\")", R"(\\")", R"("\)", R"(" \)"});
  expectRoundTrip("tool", {"a b", "a\tb", " a", "a ", R"(a\ b\)", R"(a\\ b\\)"});
  expectRoundTrip("tool", {R"(C:\Program Files\Zera Velmora\)", R"(C:\dir\)", R"(\\server\share\)"});
  expectRoundTrip("tool", {R"(say "hi" \"there\")", R"("quoted")", R"(""")"});
  expectRoundTrip(R"(C:\Program Files\Zera Velmora\dist\nebula\nebula.exe)", {"-config", R"(C:\a b\c.yml)"});
  expectRoundTrip("netsh", {"advfirewall", "firewall", "add", "rule", "name=Zera Velmora (UDP)", "dir=in"});
  expectRoundTrip("tool", {"Việt Nam ✓", "中文 \"字\""});
}

TEST(WindowsCommandLineArgv, GeneratedArguments) {
  // Built from the characters the rules care about, so runs of backslashes
  // before quotes and blanks come up often.
  const std::vector<std::string> alphabet = {"a", " ", "\t", "\"", "\\", "\\\\", "ệ", "="};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> len(0, 8);
  std::uniform_int_distribution<int> count(0, 4);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> args(static_cast<size_t>(count(rng)));
    for (std::string& a : args) {
      for (int i = len(rng); i > 0; --i) a += alphabet[pick(rng)];
    }
    expectRoundTrip("tool", args);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace vln::platform
