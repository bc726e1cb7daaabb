#include "base/exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "base/files.h"
#include "platform/platform.h"
#include "testing/tempdir.h"

namespace vln::winexec {
namespace {

using namespace std::chrono_literals;

// Small real scripts stand in for the Windows tools.
class RunTest : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    auto path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path.string();
  }
  vln::testing::TempDir dir;
};

TEST_F(RunTest, SuccessReturnsOutputInWriteOrder) {
  auto tool = script("tool", "echo out1; echo err1 >&2; echo out2\n");
  auto r = winexec::Run(background(), 10s, tool, {});
  ASSERT_TRUE(r.err.has_value()) << r.err.error().text();
  EXPECT_EQ(r.output, "out1\nerr1\nout2\n");
}

TEST_F(RunTest, ExitOneWithExplanation) {
  auto tool = script("netsh", "echo '  The requested operation requires elevation (Run as administrator).  '\nexit 1\n");
  auto r = winexec::Run(background(), 10s, tool, {"advfirewall", "firewall", "add", "rule", "name=LangVelmora x"});
  ASSERT_FALSE(r.err.has_value());
  EXPECT_EQ(r.err.error().text(), tool +
                                      " advfirewall firewall add rule name=LangVelmora x: exit status 1: The requested "
                                      "operation requires elevation (Run as administrator).");
  EXPECT_EQ(r.output, "  The requested operation requires elevation (Run as administrator).  \n");
  auto code = errors::as<platform::ExitCode>(r.err.error());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code, 1);
}

TEST_F(RunTest, PasswordArgumentMaskedButPassedToTheTool) {
  auto got = dir.path() / "received";
  auto tool = script("vpncmd", "printf '%s\\n' \"$@\" > " + got.string() + "\necho refused\nexit 2\n");
  auto r = winexec::Run(background(), 10s, tool,
               {"localhost", "/CLIENT", "/CMD", "AccountPasswordSet", "vln", "/password:s3cret word", "/TYPE:standard",
                "/PassWord:other"});
  ASSERT_FALSE(r.err.has_value());
  const std::string& text = r.err.error().text();
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("other"), std::string::npos) << text;
  EXPECT_EQ(text, tool +
                      " localhost /CLIENT /CMD AccountPasswordSet vln /PASSWORD:*** /TYPE:standard /PASSWORD:***: exit "
                      "status 2: refused");
  EXPECT_EQ(files::readFile(got).value(),
            "localhost\n/CLIENT\n/CMD\nAccountPasswordSet\nvln\n/password:s3cret word\n/TYPE:standard\n/PassWord:other\n");
}

TEST_F(RunTest, InputGoesToStandardInputAndHiddenTextsAreMasked) {
  // The tool echoes what it read, as vpncmd does, and records its command
  // line.
  auto got = dir.path() / "argv";
  auto tool = script("vpncmd", "printf '%s\\n' \"$*\" > " + got.string() +
                                   "\nIFS= read -r line\necho \"VPN Client>$line\"\n"
                                   "case \"$line\" in *fail*) echo refused; exit 36;; esac\n");
  struct Case {
    std::string input;
    std::vector<std::string> hidden;
    std::string output;
    bool ok;
  } cases[] = {
      {"Set \"/PASSWORD:pa ss\" x\n", {"pa ss"}, "VPN Client>Set \"/PASSWORD:***\" x\n", true},
      {"Set a s3 s3\n", {"s3", ""}, "VPN Client>Set a *** ***\n", true},
      {"Set s3cret fail\n", {"s3cret"}, "VPN Client>Set *** fail\nrefused\n", false},
  };
  for (const auto& c : cases) {
    auto r = winexec::Run(background(), 10s, tool, {"localhost", "/client"}, c.input, c.hidden);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(files::readFile(got).value(), "localhost /client\n");
    EXPECT_EQ(bool(r.err), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.err.error().text(), tool + " localhost /client: exit status 36: VPN Client>Set *** fail\nrefused");
      EXPECT_EQ(errors::as<platform::ExitCode>(r.err.error())->code, 36);
    }
  }
  // A tool that reads nothing still runs to its end.
  auto deaf = script("deaf", "echo done\n");
  auto r = winexec::Run(background(), 10s, deaf, {}, "ignored\n", {});
  EXPECT_EQ(r.output, "done\n");
}

TEST_F(RunTest, CodePage437OutputBecomesText) {
  // "Tên lỗi" is not representable; a German/French console line is:
  // "Zugriff verweigert: é ü ░" in cp437 bytes.
  auto tool = script("dism", "printf 'Zugriff verweigert: \\202 \\201 \\260\\n'\n");
  auto r = winexec::Run(background(), 10s, tool, {"/online"});
  ASSERT_TRUE(r.err.has_value());
  EXPECT_EQ(r.output, "Zugriff verweigert: é ü ░\n");
  auto utf8 = script("utf8", "printf 'Thư mục game: Đã xong ✓\\n'\n");
  EXPECT_EQ(winexec::Run(background(), 10s, utf8, {}).output, "Thư mục game: Đã xong ✓\n");
}

TEST_F(RunTest, LimitKillsTheToolAndItsChildren) {
  auto pidFile = dir.path() / "child.pid";
  auto tool = script("hang", "sleep 300 &\necho $! > " + pidFile.string() + "\necho waiting\nwait\n");
  auto start = std::chrono::steady_clock::now();
  auto r = winexec::Run(background(), 300ms, tool, {"/quiet"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.err.has_value());
  EXPECT_TRUE(errors::is(r.err.error(), kDeadlineExceeded));
  EXPECT_EQ(r.err.error().text(), tool + " /quiet: context deadline exceeded: waiting");
  EXPECT_EQ(r.output, "waiting\n");
  EXPECT_LT(took, 60s);  // returned although a child still held the pipe
}

TEST_F(RunTest, CallerCancelKillsTheTool) {
  auto tool = script("hang", "echo started\nexec sleep 300\n");
  auto [ctx, cancel] = with_cancel(background());
  std::thread canceller([c = cancel] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  auto r = winexec::Run(ctx, 1h, tool, {});
  canceller.join();
  ASSERT_FALSE(r.err.has_value());
  EXPECT_TRUE(errors::is(r.err.error(), kCanceled));
  EXPECT_EQ(r.err.error().text(), tool + " : context canceled: started");
}

TEST_F(RunTest, ToolThatCannotStart) {
  auto r = winexec::Run(background(), 10s, "vln-missing-tool", {"a", "/Password:x"});
  ASSERT_FALSE(r.err.has_value());
  EXPECT_EQ(r.err.error().text(),
            "vln-missing-tool a /PASSWORD:***: exec: \"vln-missing-tool\": executable file not found in $PATH: ");
  EXPECT_EQ(r.output, "");
}

TEST_F(RunTest, FloodedOutputIsCappedAndNeverHangs) {
  auto tool = script("flood", "head -c 20000000 /dev/zero | tr '\\0' 'a'\nexit 3\n");
  auto r = winexec::Run(background(), 60s, tool, {});
  ASSERT_FALSE(r.err.has_value());
  EXPECT_EQ(r.output.size(), kMaxOutput);
  auto code = errors::as<platform::ExitCode>(r.err.error());
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code, 3);
}

TEST(Redact, Table) {
  struct Case {
    std::vector<std::string> args;
    const char* want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"/PASSWORD:abc"}, "/PASSWORD:***"},
      {{"/password:"}, "/PASSWORD:***"},
      {{"x/PASSWORD:abc", "/PASSWORD"}, "x/PASSWORD:abc /PASSWORD"},
      {{"/pAsSwOrD:a b c", "tail"}, "/PASSWORD:*** tail"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.args), c.want);
}

TEST(Decode, Utf8KeptElseCodePage437) {
  EXPECT_EQ(decode("plain"), "plain");
  EXPECT_EQ(decode("đã"), "đã");
  EXPECT_EQ(decode("\x80\x9a\xe1\xff"), "ÇÜß\xC2\xA0");
  EXPECT_EQ(decode(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace vln::winexec
