#include "platform/cmdline.h"

namespace vln::platform {

// The child splits its command line with the CommandLineToArgvW rules:
// blanks (space, tab) separate arguments unless inside double quotes, \"
// is a literal quote, and backslashes are literal except in a run that
// ends at a double quote, where each pair stands for one backslash. So an
// argument with a blank or a quote is wrapped in quotes, every quote in it
// is escaped, and a run of backslashes is doubled when a quote follows it
// (an escaped quote inside, or the closing quote we add).
std::string windowsQuoteArg(const std::string& arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\"") == std::string::npos) return arg;

  std::string out;
  out.reserve(arg.size() + 2);
  out += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  out.append(slashes, '\\');
  out += '"';
  return out;
}

std::string windowsCommandLine(const std::string& name, const std::vector<std::string>& args) {
  std::string line = windowsQuoteArg(name);
  for (const std::string& a : args) {
    line += ' ';
    line += windowsQuoteArg(a);
  }
  return line;
}

}  // namespace vln::platform
