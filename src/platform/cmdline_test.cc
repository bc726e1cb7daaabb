#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vln::platform {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(WindowsQuoteArg, Table) {
  const std::vector<QuoteCase> cases = {
      {"", R"("")"},
      {"plain", "plain"},
      {"-config", "-config"},
      {"name=value", "name=value"},
      // Backslashes are literal when no quote follows them.
      {R"(C:\Program\nebula.exe)", R"(C:\Program\nebula.exe)"},
      {R"(dir\)", R"(dir\)"},
      {R"(\\server\share\)", R"(\\server\share\)"},
      // Blanks need quotes.
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {" ", R"(" ")"},
      {"  lead and trail  ", R"("  lead and trail  ")"},
      {R"(C:\Program Files\Zera Velmora\vln.exe)", R"("C:\Program Files\Zera Velmora\vln.exe")"},
      // A trailing backslash before the closing quote is doubled.
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
      {R"(C:\Program Files\\)", R"("C:\Program Files\\\\")"},
      // Quotes are escaped, and the backslashes right before them doubled.
      {R"(")", R"("\"")"},
      {R"("")", R"("\"\"")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(a\b"c\d)", R"("a\b\"c\d")"},
      {R"(\")", R"("\\\"")"},
      {R"(end\ "q\)", R"("end\ \"q\\")"},
      // Only space, tab and the quote matter; other characters pass.
      {"line\nbreak", "line\nbreak"},
      {"Vi\xE1\xBB\x87t Nam", "\"Vi\xE1\xBB\x87t Nam\""},
      {"Vi\xE1\xBB\x87t", "Vi\xE1\xBB\x87t"},
      {"name=Local\\LangVelmora-files-7f3c", "name=Local\\LangVelmora-files-7f3c"},
      {R"(set address name="Ethernet 2" metric=1)", R"("set address name=\"Ethernet 2\" metric=1")"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(windowsQuoteArg(c.in), c.want) << "input: [" << c.in << "]";
  }
}

TEST(WindowsCommandLine, JoinsQuotedNameAndArgs) {
  EXPECT_EQ(windowsCommandLine("netsh", {}), "netsh");
  EXPECT_EQ(windowsCommandLine("netsh", {"interface", "ipv4", "set", "interface", "Ethernet 2", "metric=1"}),
            R"(netsh interface ipv4 set interface "Ethernet 2" metric=1)");
  EXPECT_EQ(windowsCommandLine(R"(C:\Program Files\Zera Velmora\dist\nebula\nebula.exe)",
                               {"-config", R"(C:\Users\An\AppData\Local\Temp\vln 1\config.yml)"}),
            R"("C:\Program Files\Zera Velmora\dist\nebula\nebula.exe" -config "C:\Users\An\AppData\Local\Temp\vln 1\config.yml")");
  EXPECT_EQ(windowsCommandLine("tool", {"", "a", ""}), R"(tool "" a "")");
  EXPECT_EQ(windowsCommandLine("tool", {R"(x\")", "y z"}), R"(tool "x\\\"" "y z")");
}

}  // namespace
}  // namespace vln::platform
