// The program's log: one line per call, "YYYY/MM/DD HH:MM:SS " in local time
// followed by the text. Lines go to the log file of the first process, else
// to standard error. Safe from any thread.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace vln::log {

// Sends further lines to `path`, created or emptied, permission 0600.
Status openFile(const std::filesystem::path& path);
// Closes the log file; further lines go to standard error.
void closeFile();

void line(std::string_view text);

template <class... Args>
void printf(fmt::format_string<Args...> f, Args&&... args) {
  line(fmt::format(f, std::forward<Args>(args)...));
}

// The prefix for a moment: "2026/12/15 10:54:06 " in local time (for tests).
std::string prefix(std::chrono::system_clock::time_point t);

}  // namespace vln::log
