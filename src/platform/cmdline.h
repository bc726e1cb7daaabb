// Windows command-line quoting, kept portable so it is tested everywhere:
// CreateProcessW takes one command line that the child splits back with
// the CommandLineToArgvW rules.
#pragma once

#include <string>
#include <vector>

namespace vln::platform {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged:
// an empty argument becomes "", one without blanks or quotes stays as it is.
std::string windowsQuoteArg(const std::string& arg);

// The program name followed by every argument, quoted, joined by spaces.
std::string windowsCommandLine(const std::string& name, const std::vector<std::string>& args);

}  // namespace vln::platform
