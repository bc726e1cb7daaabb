// The helper's commands: "host" and "join" launch the game inside a
// DirectPlay session and follow it to its end; "enum", "selftest" and
// "testhost" are diagnostics. Everything they do goes through DirectPlay
// and System, and everything they report goes out as event lines.
#pragma once

#include <string>
#include <vector>

#include "helper/dplay.h"
#include "helper/event.h"
#include "helper/system.h"

namespace vln::helper {

struct Output {
  LineSink out;  // event lines
  LineSink err;  // the flag parser's usage listing
};

// Runs the program for its arguments (the program name first) and returns
// the exit code: 0 after a finished command, 1 after an "error" event, 2
// after flags that cannot be parsed (no event line then).
int Main(const std::vector<std::string>& args, DirectPlay& dp, System& sys, const Output& output);

// The longest "<Path>\<File> <CommandLine>" that DirectPlay's launcher
// takes: Wine copies it into a 200-byte buffer with its final zero byte.
inline constexpr size_t kMaxLaunchCommand = 199;

}  // namespace vln::helper
