// The one way the client runs outside command-line tools (netsh,
// PowerShell, DISM, the SoftEther tools): no window, a time limit, stdout and
// stderr captured together as text, and an error that names the command
// (passwords masked) and carries what the tool said.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vln::winexec {

struct RunResult {
  std::string output;  // returned on success and on failure
  Status err;
};

// Runs name with args under limit and the caller's ctx; the end of either
// kills the tool and what it started. On failure the error text is
// "<name> <args>: <process error>: <trimmed output>"; the process error
// ("exit status 1", a start error, or the context's end) stays inspectable.
RunResult Run(const Context& ctx, Duration limit, const std::string& name, const std::vector<std::string>& args);

// The same, for a secret the tool must get without it standing on a command
// line (which other users of the machine read in /proc): input goes to the
// tool's standard input, which then ends; it is small (a command line or
// two), so it fits the pipe before the tool reads. Every occurrence of a
// text of hidden in what the tool printed (tools echo what they read) is
// replaced by "***", in the output and in the error alike.
RunResult Run(const Context& ctx, Duration limit, const std::string& name, const std::vector<std::string>& args,
              std::string_view input, const std::vector<std::string>& hidden);

// The same, for a tool whose output is in a known code page (a Windows
// console tool writes in its console's, platform::consoleCodePage()): the
// output is read as that code page, and by decode below when the system
// does not know it or it is 0.
RunResult Run(const Context& ctx, Duration limit, const std::string& name, const std::vector<std::string>& args,
              unsigned codePage);

// The captured bytes as text: kept when valid UTF-8, else read as the IBM
// console code page 437.
std::string decode(std::string_view bytes);

// The arguments joined by spaces, each "/PASSWORD:..." (any letter case)
// replaced as a whole by "/PASSWORD:***".
std::string redact(const std::vector<std::string>& args);

// Output kept per run; a tool that prints more only has its first part kept,
// while it is still read to the end so it never blocks on a full pipe.
inline constexpr size_t kMaxOutput = 8 << 20;

}  // namespace vln::winexec
